#pragma once

// The real nginx's own check of a configuration a test reads (nginx -t),
// so that the reader is tested against what nginx accepts.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include "cert_factory.h"

namespace nginx_server {

inline const char* kProgram = "/usr/sbin/nginx";

inline bool installed() { return std::filesystem::exists(kProgram); }

// nginx's answer: accepted, or refused (crashed for a signal) with what it said.
struct Answer {
    bool accepted = false;
    bool crashed = false;
    std::string said;
};

// Runs `nginx -t` on `main` with its pid, log and temporary files under
// `scratch`, never as a daemon.
inline Answer check(const std::string& main, const std::string& scratch) {
    const std::string out = scratch + "/nginx-t.out";
    const std::string command = std::string(kProgram) + " -t -c '" + main + "' -p '" + scratch + "/' -g 'pid " +
                                scratch + "/nginx.pid; error_log " + scratch + "/error.log;' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream said;
    said << in.rdbuf();
    Answer answer;
    const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.accepted = exit == 0;
    answer.crashed = exit > 128 || WIFSIGNALED(status);
    answer.said = said.str();
    return answer;
}

// The text of a main file: `body` with the events block nginx asks for and,
// in its http block, temporary paths in `scratch`, which nginx would
// otherwise create under /var/lib.
inline std::string mainText(std::string body, const std::string& scratch) {
    const std::size_t http = body.find("http {");
    if (http != std::string::npos) {
        // On the http line, so that every line keeps its number.
        std::string paths = "http { access_log off;";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            paths += std::string(" ") + kind + "_temp_path " + scratch + "/" + kind + ";";
        }
        body.replace(http, 6, paths);
    }
    return "events {} " + body;
}

// Writes `contents` at `name` under the directory, its parents made.
inline std::string write(const factory::TempDir& dir, const std::string& name, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + name).parent_path());
    return dir.write(name, contents);
}

}  // namespace nginx_server
