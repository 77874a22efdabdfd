/*
 * Passes the arguments after the program name to RunTool, whose result becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/Commands.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return RunTool(args, std::cout, std::cerr);
}
