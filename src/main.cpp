/*
 * The process's entry point, which returns app::run's result as its exit status.
 */
#include "app/application.h"

int main(int argc, char** argv) { return app::run(argc, argv); }
