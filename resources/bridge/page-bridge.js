// Vantora Studio page bridge. Runs at document start in the top frame of every frame's web
// view. Reports the page's scroll offset and address to the app through the "vtFrame" message
// handler, and answers the canvas's commands ("vt-from-canvas" events): the comment-mode hover
// highlight and the inspection of the element or region under a new comment.
//
// The app puts a per-web-view token in place of the placeholder below; every message carries it
// as "bridgeToken" so the app can tell this script's messages from those of child frames (which
// can reach the same handler). The token lives only in this closure: messages are built as
// object literals and posted through functions captured at install, so page scripts that run
// later cannot observe it.
(function (bridgeToken) {
  'use strict';

  if (window.__vtBridgeInstalled) return;
  window.__vtBridgeInstalled = true;

  // --- Captured platform functions (pages may replace the globals later) -----------------
  var apply = Reflect.apply;
  var raf = window.requestAnimationFrame;
  var handler = null;
  var postMessage = null;
  try {
    handler = window.webkit.messageHandlers.vtFrame;
    postMessage = handler.postMessage;
  } catch (e) {
    handler = null;
    postMessage = null;
  }

  function send(msg) {
    try {
      if (handler && postMessage) apply(postMessage, handler, [msg]);
    } catch (e) {
      // A page without the handler, or with a broken window.webkit, never sees an exception.
    }
  }

  // --- Scroll reporting: at most one report per animation frame ----------------------------
  function postScroll() {
    send({ type: 'vt-scroll', scrollX: window.scrollX, scrollY: window.scrollY, bridgeToken: bridgeToken });
  }

  var scrollPending = false;
  window.addEventListener('scroll', function () {
    if (scrollPending) return;
    scrollPending = true;
    apply(raf, window, [function () {
      scrollPending = false;
      postScroll();
    }]);
  }, true);

  if (document.readyState === 'complete') postScroll();
  else window.addEventListener('load', postScroll);

  // --- Address reporting ---------------------------------------------------------------------
  function postNav() {
    send({ type: 'vt-nav', url: String(location.href), bridgeToken: bridgeToken });
  }

  window.addEventListener('load', postNav);
  window.addEventListener('popstate', postNav);
  window.addEventListener('hashchange', postNav);
  // A page restored from the back/forward cache runs nothing again and fires no load: its
  // page-show event is the only sign that it is shown again.
  window.addEventListener('pageshow', function (event) {
    if (event && event.persisted) postNav();
  });

  // A history wrapper reports the address the page's call moves to, then makes the call as its
  // last act: a tail call (this script is strict), so the wrapper is gone from the stack while
  // the page's call runs and an error it throws reaches the page as the page's own, with its
  // message, not as an error of this script ("Script error."). The app reads the web view's
  // own address in any case; the address in the message is only informative.
  var URLType = window.URL;
  function addressAfter(args) {
    try {
      if (args.length < 3 || args[2] === undefined || args[2] === null) return String(location.href);
      if (typeof args[2] !== 'string') return String(location.href);
      return String(new URLType(args[2], document.baseURI).href);
    } catch (e) {
      return String(location.href);
    }
  }

  function wrapHistory(name) {
    try {
      var original = history[name];
      if (typeof original !== 'function') return;
      history[name] = function () {
        send({ type: 'vt-nav', url: addressAfter(arguments), bridgeToken: bridgeToken });
        return apply(original, this, arguments);
      };
    } catch (e) {
      // Left as the page has it.
    }
  }
  wrapHistory('pushState');
  wrapHistory('replaceState');

  postNav();

  // --- Geometry helpers ------------------------------------------------------------------------
  function rectOf(el) {
    return el.getBoundingClientRect();
  }

  function areaOf(el) {
    var r = rectOf(el);
    return r.width * r.height;
  }

  function lowerTag(el) {
    return String(el.tagName || '').toLowerCase();
  }

  function elementAt(x, y) {
    if (!isFinite(x) || !isFinite(y)) return null;
    return document.elementFromPoint(x, y);
  }

  // The smallest element under the point below `root`: the hit test stops at elements that take
  // the pointer, so pages with decorative layers make it land on a large wrapper.
  function deepestAtPoint(root, x, y) {
    if (!root) return null;
    var bestArea = areaOf(root);
    if (bestArea <= 60000) return root;
    var best = root;
    var stack = [root];
    var visits = 0;
    while (stack.length > 0 && visits < 4000) {
      var el = stack.pop();
      visits++;
      var kids = el.children;
      if (!kids) continue;
      for (var i = 0; i < kids.length; i++) {
        var child = kids[i];
        var r = rectOf(child);
        if (r.width < 2 || r.height < 2) continue;
        if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
        var area = r.width * r.height;
        if (area < bestArea) {
          best = child;
          bestArea = area;
        }
        stack.push(child);
      }
    }
    return best;
  }

  var SEMANTIC_TAGS = {};
  ['button', 'a', 'input', 'select', 'textarea', 'label', 'form', 'fieldset', 'section', 'article',
    'aside', 'nav', 'header', 'footer', 'main', 'figure', 'details', 'summary', 'dialog', 'table',
    'tr', 'li', 'ul', 'ol', 'img', 'video', 'audio', 'picture', 'svg', 'h1', 'h2', 'h3', 'h4', 'h5',
    'h6', 'p', 'blockquote'].forEach(function (tag) { SEMANTIC_TAGS[tag] = true; });

  function fiberKey(el) {
    var keys = Object.keys(el);
    for (var i = 0; i < keys.length; i++) {
      var k = keys[i];
      if (k.indexOf('__reactFiber$') === 0 || k.indexOf('__reactInternalInstance$') === 0) return k;
    }
    return null;
  }

  // Bounds the walk up a fiber chain (a page could build a cycle).
  var FIBER_STEPS = 10000;

  function isFiberComponent(el) {
    var key = fiberKey(el);
    if (!key) return false;
    var fiber = el[key];
    for (var steps = 0; fiber && steps < FIBER_STEPS; steps++) {
      var node = fiber.stateNode;
      if (node === el && typeof fiber.type === 'function') return true;
      if (node && typeof node === 'object' && node !== el) return false;
      fiber = fiber['return'];
    }
    return false;
  }

  function dataFlag(el, name) {
    var value = el.getAttribute ? el.getAttribute('data-' + name) : null;
    return typeof value === 'string' && value.length > 0 ? value : null;
  }

  // From the deepest element up to something a designer would name.
  function findComponentRoot(node) {
    if (!node) return null;
    var startArea = Math.max(1, areaOf(node));
    var current = node;
    for (var step = 0; step < 12 && current && current !== document.body; step++) {
      if (dataFlag(current, 'component') || dataFlag(current, 'testid')) return current;
      if (isFiberComponent(current)) return current;
      if (current.__vue__) return current;
      if (SEMANTIC_TAGS[lowerTag(current)] === true) return current;
      var parent = current.parentElement;
      if (step > 0 && parent && areaOf(parent) > 4 * startArea) return current;
      current = parent;
    }
    return node;
  }

  function componentAt(xPct, yPct) {
    var px = Number(xPct) / 100 * window.innerWidth;
    var py = Number(yPct) / 100 * window.innerHeight;
    var hit = elementAt(px, py);
    if (!hit) return null;
    return findComponentRoot(deepestAtPoint(hit, px, py));
  }

  // --- Highlight ---------------------------------------------------------------------------------
  var OUTLINE_STYLE = 'position:fixed;pointer-events:none;z-index:2147483647;' +
    'box-sizing:border-box;border:2px solid #FE6337;background:rgba(254,99,55,.08);' +
    'transition:left .08s ease-out,top .08s ease-out,width .08s ease-out,height .08s ease-out;' +
    'display:none;border-radius:3px;';
  var LABEL_STYLE = 'position:fixed;pointer-events:none;z-index:2147483647;' +
    'background:#FE6337;color:#fff;font:600 11px/1.3 -apple-system,system-ui,sans-serif;' +
    'padding:2px 6px;border-radius:3px;white-space:nowrap;display:none;';

  var outline = null;
  var label = null;

  function ensureHighlightElements() {
    if (outline) return;
    outline = document.createElement('div');
    outline.setAttribute('style', OUTLINE_STYLE);
    label = document.createElement('div');
    label.setAttribute('style', LABEL_STYLE);
    var parent = document.body || document.documentElement;
    parent.appendChild(outline);
    parent.appendChild(label);
  }

  function hideHighlight() {
    if (outline) outline.style.display = 'none';
    if (label) label.style.display = 'none';
  }

  function labelText(el) {
    var text = lowerTag(el);
    if (el.id) text += '#' + el.id;
    var cls = el.getAttribute ? el.getAttribute('class') : null;
    if (typeof cls === 'string' && cls.trim().length > 0) {
      text += '.' + cls.trim().split(/\s+/).slice(0, 2).join('.');
    }
    return text;
  }

  function paintHighlight(el, frameCorner) {
    if (!el || el === document.body || el === document.documentElement) {
      hideHighlight();
      return;
    }
    ensureHighlightElements();
    var r = rectOf(el);
    var root = document.documentElement;
    var W = root.clientWidth || window.innerWidth;
    var H = root.clientHeight || window.innerHeight;
    var left = Math.max(0, r.left);
    var top = Math.max(0, r.top);
    var right = Math.min(W, r.right);
    var bottom = Math.min(H, r.bottom);
    if (right - left < 1 || bottom - top < 1) {
      hideHighlight();
      return;
    }
    var atLeft = left <= 0.5;
    var atTop = top <= 0.5;
    var atRight = right >= W - 0.5;
    var atBottom = bottom >= H - 0.5;
    var corner = frameCorner + 'px';
    var radii = [
      atTop && atLeft ? '0' : '3px',
      atTop && atRight ? '0' : '3px',
      atBottom && atRight ? corner : '3px',
      atBottom && atLeft ? corner : '3px'
    ];
    var s = outline.style;
    s.left = left + 'px';
    s.top = top + 'px';
    s.width = (right - left) + 'px';
    s.height = (bottom - top) + 'px';
    s.borderRadius = radii.join(' ');
    s.display = 'block';

    label.textContent = labelText(el);
    var x = left + (atLeft ? 4 : 0);
    var y = top - 20;
    if (y < 2) y = atTop ? top + 4 : Math.min(bottom + 4, H - 20);
    label.style.left = Math.max(0, x) + 'px';
    label.style.top = y + 'px';
    label.style.display = 'block';
  }

  function highlight(msg) {
    var el = componentAt(msg.xPct, msg.yPct);
    var screenWidth = Number(msg.bodyScreenWidth);
    var radius = Number(msg.cornerRadius);
    var frameCorner = screenWidth > 0 && radius > 0 ? radius * window.innerWidth / screenWidth : 0;
    paintHighlight(el, frameCorner);
  }

  // --- Element context ---------------------------------------------------------------------------
  function cssEscape(text) {
    return window.CSS && typeof CSS.escape === 'function' ? CSS.escape(text) : String(text);
  }

  // Class names worth naming: not generated ("_x") and not hashes (40 characters and more).
  function usefulClasses(el) {
    var cls = el.getAttribute ? el.getAttribute('class') : null;
    if (typeof cls !== 'string' || cls.trim().length === 0) return [];
    return cls.trim().split(/\s+/).filter(function (name) {
      return name.charAt(0) !== '_' && name.length < 40;
    });
  }

  function getSelector(node) {
    if (node.id) return '#' + cssEscape(node.id);
    var segments = [];
    for (var el = node; el && el !== document.body && el !== document.documentElement; el = el.parentElement) {
      if (el !== node && el.id) {
        segments.unshift('#' + cssEscape(el.id));
        break;
      }
      var segment = lowerTag(el);
      usefulClasses(el).slice(0, 2).forEach(function (name) { segment += '.' + cssEscape(name); });
      var parent = el.parentElement;
      if (parent) {
        var kids = parent.children;
        var sameTag = 0;
        var position = 0;
        for (var i = 0; i < kids.length; i++) {
          if (kids[i].tagName === el.tagName) sameTag++;
          if (kids[i] === el) position = i + 1;
        }
        if (sameTag > 1) segment += ':nth-child(' + position + ')';
      }
      segments.unshift(segment);
    }
    return segments.join(' > ');
  }

  function getFullPath(node) {
    var segments = [];
    for (var el = node; el && el !== document.documentElement; el = el.parentElement) {
      var segment = lowerTag(el);
      if (el.id) {
        segment += '#' + el.id;
      } else {
        var names = usefulClasses(el).slice(0, 2);
        if (names.length > 0) segment += '[class="' + names.join(' ') + '"]';
      }
      segments.unshift(segment);
      if (el === document.body) break;
    }
    return segments.join(' > ');
  }

  function functionName(fn) {
    var name = fn.displayName || fn.name;
    return name ? String(name) : null;
  }

  function getComponentName(node) {
    for (var el = node; el && el !== document.body; el = el.parentElement) {
      var key = fiberKey(el);
      if (key) {
        var fiber = el[key];
        for (var steps = 0; fiber && steps < FIBER_STEPS; steps++) {
          var type = fiber.type;
          if (typeof type === 'function') return functionName(type);
          if (type && typeof type === 'object' && typeof type.render === 'function') return functionName(type.render);
          fiber = fiber['return'];
        }
      }
      var vue = el.__vue__;
      if (vue) {
        var options = vue.$options || {};
        var vueName = options.name || options._componentTag;
        if (vueName) return String(vueName);
      }
      var marked = dataFlag(el, 'component') || dataFlag(el, 'testid');
      if (marked) return marked;
    }
    return null;
  }

  var ATTRIBUTES = ['class', 'href', 'src', 'alt', 'placeholder', 'type', 'role', 'aria-label', 'data-testid'];

  function styleSnapshot(el, text) {
    var cs = window.getComputedStyle(el);
    return {
      text: text.slice(0, 500),
      fontSize: cs.fontSize,
      fontWeight: cs.fontWeight,
      lineHeight: cs.lineHeight,
      color: cs.color,
      textAlign: cs.textAlign,
      fontFamily: cs.fontFamily,
      width: cs.width,
      height: cs.height,
      minWidth: cs.minWidth,
      minHeight: cs.minHeight,
      maxWidth: cs.maxWidth,
      maxHeight: cs.maxHeight,
      paddingTop: cs.paddingTop,
      paddingRight: cs.paddingRight,
      paddingBottom: cs.paddingBottom,
      paddingLeft: cs.paddingLeft,
      marginTop: cs.marginTop,
      marginRight: cs.marginRight,
      marginBottom: cs.marginBottom,
      marginLeft: cs.marginLeft,
      display: cs.display,
      position: cs.position,
      background: cs.backgroundColor,
      borderRadius: cs.borderRadius,
      border: cs.border,
      opacity: cs.opacity
    };
  }

  function collectContext(el) {
    var r = rectOf(el);
    var text = String(el.textContent || '').trim();
    var attributes = {};
    ATTRIBUTES.forEach(function (name) {
      if (el.hasAttribute && el.hasAttribute(name)) attributes[name] = String(el.getAttribute(name));
    });
    return {
      selector: getSelector(el),
      path: getFullPath(el),
      tagName: lowerTag(el),
      componentName: getComponentName(el),
      textContent: text.slice(0, 120),
      outerHTML: String(el.outerHTML || '').slice(0, 500),
      attributes: attributes,
      computedStyles: styleSnapshot(el, text),
      boundingRect: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) },
      viewport: { width: window.innerWidth, height: window.innerHeight },
      scrollX: window.scrollX,
      scrollY: window.scrollY
    };
  }

  function sendContext(annId, context) {
    send({ type: 'vt-dom-context', annId: annId, context: context, bridgeToken: bridgeToken });
  }

  // --- Element picture ---------------------------------------------------------------------------
  // Bounds the walk up to the boxes that clip an element.
  var CLIP_STEPS = 64;

  // Narrows `box` to what the element's clipping ancestors show: a box whose overflow is not
  // visible cuts its descendants to its inner (client) area, except those it is not the
  // containing block of (an absolutely positioned element escapes unpositioned boxes, a fixed
  // one all of them).
  function clipToAncestors(target, box) {
    var escapes = window.getComputedStyle(target).position;
    var el = target.parentElement;
    for (var steps = 0; el && el !== document.documentElement && steps < CLIP_STEPS; steps++) {
      if (escapes === 'fixed') break;
      var cs = window.getComputedStyle(el);
      var contains = escapes !== 'absolute' || cs.position !== 'static' || cs.transform !== 'none';
      // Inline boxes never clip, nor does a body whose overflow the viewport takes over.
      var clips = cs.display !== 'inline' && cs.display !== 'contents' &&
        !(el === document.body && window.getComputedStyle(document.documentElement).overflowX === 'visible' &&
          window.getComputedStyle(document.documentElement).overflowY === 'visible');
      if (contains) {
        if (clips && (cs.overflowX !== 'visible' || cs.overflowY !== 'visible')) {
          var r = rectOf(el);
          var left = r.left + el.clientLeft;
          var top = r.top + el.clientTop;
          if (cs.overflowX !== 'visible') {
            box.left = Math.max(box.left, left);
            box.right = Math.min(box.right, left + el.clientWidth);
          }
          if (cs.overflowY !== 'visible') {
            box.top = Math.max(box.top, top);
            box.bottom = Math.min(box.bottom, top + el.clientHeight);
          }
        }
        escapes = cs.position;
      }
      el = el.parentElement;
    }
    return box;
  }

  // Where the element's picture is cut from: the part of its box that the page shows (inside the
  // viewport and the boxes that clip it), in CSS pixels of the viewport, with the viewport's size
  // (the app cuts that part out of the web view's own snapshot, so the picture shows the element
  // exactly as the page draws it). Null for an element of no size or one the page does not show.
  // Never throws.
  function pictureArea(target) {
    try {
      var r = rectOf(target);
      var root = document.documentElement;
      var W = (root && root.clientWidth) || window.innerWidth;
      var H = (root && root.clientHeight) || window.innerHeight;
      var box = clipToAncestors(target, {
        left: Math.max(0, r.left), top: Math.max(0, r.top), right: Math.min(W, r.right), bottom: Math.min(H, r.bottom)
      });
      var left = box.left;
      var top = box.top;
      var right = box.right;
      var bottom = box.bottom;
      if (!(right - left >= 1 && bottom - top >= 1)) return null;
      return {
        rect: { x: left, y: top, width: right - left, height: bottom - top },
        viewport: { width: window.innerWidth, height: window.innerHeight }
      };
    } catch (e) {
      return null;
    }
  }

  // --- Inspection ----------------------------------------------------------------------------------
  function inspectPoint(msg) {
    var annId = msg.annId;
    var el = null;
    var context = null;
    try {
      el = componentAt(msg.xPct, msg.yPct);
      if (el) context = collectContext(el);
    } catch (e) {
      el = null;
      context = null;
    }
    sendContext(annId, context);
    if (!el) return;
    // The comment-mode outline is hidden before an inspection, so the picture never shows it.
    hideHighlight();
    var area = pictureArea(el);
    send({
      type: 'vt-dom-screenshot', annId: annId, rect: area ? area.rect : null,
      viewport: area ? area.viewport : null, bridgeToken: bridgeToken
    });
  }

  function containsRegion(el, x, y, w, h) {
    var r = rectOf(el);
    return r.left <= x + 2 && r.top <= y + 2 && r.right >= x + w - 2 && r.bottom >= y + h - 2;
  }

  function inspectArea(msg) {
    var area = msg.area;
    var W = window.innerWidth;
    var H = window.innerHeight;
    var x = Number(area.xPct) / 100 * W;
    var y = Number(area.yPct) / 100 * H;
    var w = Number(area.wPct) / 100 * W;
    var h = Number(area.hPct) / 100 * H;
    var seen = [];
    var listed = [];
    for (var i = 0; i < 5; i++) {
      for (var j = 0; j < 5; j++) {
        var px = x + w * (i + 0.5) / 5;
        var py = y + h * (j + 0.5) / 5;
        var hit = elementAt(px, py);
        if (!hit) continue;
        var el = deepestAtPoint(hit, px, py);
        if (!el || seen.indexOf(el) >= 0) continue;
        seen.push(el);
        if (listed.length < 12) {
          listed.push({
            selector: getSelector(el),
            tagName: lowerTag(el),
            text: String(el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 60)
          });
        }
      }
    }
    var enclosing = seen.length > 0 ? seen[0] : null;
    while (enclosing && enclosing !== document.body && !containsRegion(enclosing, x, y, w, h)) {
      enclosing = enclosing.parentElement;
    }
    var context = enclosing
      ? collectContext(enclosing)
      : { viewport: { width: W, height: H }, scrollX: window.scrollX, scrollY: window.scrollY };
    context.area = { x: Math.round(x), y: Math.round(y), width: Math.round(w), height: Math.round(h) };
    context.areaElements = listed;
    sendContext(msg.annId, context);
  }

  // --- Commands from the canvas ----------------------------------------------------------------
  window.addEventListener('vt-from-canvas', function (event) {
    var msg = event ? event.detail : null;
    if (!msg || typeof msg !== 'object' || typeof msg.type !== 'string') return;
    switch (msg.type) {
      case 'vt-highlight':
        try {
          highlight(msg);
        } catch (e) {
          hideHighlight();
        }
        break;
      case 'vt-highlight-off':
        hideHighlight();
        break;
      case 'vt-inspect':
        if (msg.area && typeof msg.area === 'object') {
          try {
            inspectArea(msg);
          } catch (e) {
            sendContext(msg.annId, null);
          }
        } else {
          inspectPoint(msg);
        }
        break;
      default:
        break;
    }
  });
})("__VT_BRIDGE_TOKEN__");
