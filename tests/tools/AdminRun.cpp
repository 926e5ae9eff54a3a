/*
 * Starts the firma-admin executable in a child process with its three standard streams tied to
 * files, then returns what it wrote and how it ended. The files lie in a TempDir local to the
 * call, so the result carries copies of their text. With files in place of pipes, the parent can
 * wait first and read afterwards, and a long output cannot block the child.
 */
#include "AdminRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace firma::tools::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "firma-tools-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so tmpl holds the created path
    // afterwards.
    if (!::mkdtemp(tmpl.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

RunResult runAdmin(const std::vector<std::string>& args, const std::string& config,
                   const std::string& input, const std::string& workingDir) {
    TempDir io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    writeFile(inPath, input);
    std::vector<std::string> argv = {FIRMA_ADMIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers go into the strings of argv, which must stay unchanged until execv; the array
    // ends with a null pointer.
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(inPath.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
        // Exit code 126 stands for a failed chdir and 127 for a failed execv.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    RunResult r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number: SIGKILL (9) becomes 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

}  // namespace firma::tools::test
