/*
 * Passes the command line to the application and returns its result.
 */
#include "app/Application.hpp"
#include "app/Startup.hpp"

int main(int argc, char** argv) {
    return vantora::runApplication(argc, argv);
}
