// Writes the JSON report of every hand-built run into the directory
// given, one file each, for the schema check to read.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "json_writer.h"
#include "sample_runs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_samples DIR\n");
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    for (const auto& [name, checkRun] : samples::all()) {
        std::ofstream out(std::string(argv[1]) + "/" + name + ".json", std::ios::binary);
        out << jsonReport(checkRun) << "\n";
        if (!out) return 1;
    }
    return 0;
}
