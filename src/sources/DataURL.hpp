#pragma once
// Data URLs are read and made in model/DataURL.hpp, where the project file's own code reads them.
#include "model/DataURL.hpp"
