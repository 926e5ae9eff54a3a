// Runs the real firma-admin as a child process, with its engine configuration in a temporary
// directory, and collects its exit code and output. Also: temporary directories and files.
#pragma once

#include <string>
#include <vector>

namespace firma::tools::test {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A directory removed with everything in it at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Runs firma-admin with `args`, `input` on its standard input (a file, so never a terminal)
// and FIRMA_ENGINE_CONFIG set to `config`, in `workingDir` (empty: this process's directory).
RunResult runAdmin(const std::vector<std::string>& args, const std::string& config,
                   const std::string& input = {}, const std::string& workingDir = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// Number of line ends in `text`.
int lineCount(const std::string& text);

}  // namespace firma::tools::test
