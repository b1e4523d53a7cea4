// UnZLib.DLL x -y [-p<password>] <archive> <folder>: extracts every entry of a zip or rar
// archive into the folder, overwriting. Progress "NN%" on standard output, errors on standard
// error, exit status 0 only when every entry was extracted.
#include "outside/unzlib/uUnZLib.h"

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Entry names are converted to UTF-8 file names whatever locale we were started in.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::setlocale(LC_ALL, "");
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunUnZLib(args, std::cout, std::cerr);
}
