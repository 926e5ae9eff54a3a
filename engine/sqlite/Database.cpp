/*
 * Turns a table name into a file path under one directory and opens a cursor on that file. The
 * directory given at construction is taken unchecked, while setDirectory checks a new one before
 * it replaces the old. Failures found here are passed to the shared engine state through note and
 * then returned; a successful opening is not noted.
 */
#include "engine/sqlite/Database.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "engine/sqlite/Cursor.h"

namespace firma::engine::detail {

// Ok for a directory that can be reached; otherwise what is wrong with it, with `more` (the
// alias, say) as further context.
Status checkDirectory(const std::string& path, const std::string& more) {
    struct stat st {};
    Status s;
    // stat follows symbolic links, so a link to a directory passes. Whether the files inside can
    // be read is not tested.
    if (::stat(path.c_str(), &st) != 0) {
        s = fileError(errno, Code::DirectoryNotFound, "Directory: " + path);
    } else if (!S_ISDIR(st.st_mode)) {
        s = Status::error(Code::NotADirectory, "Directory: " + path);
    }
    if (!s && !more.empty()) {
        s.with(more);
    }
    return s;
}

namespace {

class DirectoryDatabase final : public Database {
public:
    DirectoryDatabase(std::shared_ptr<EngineShared> shared, std::string alias, std::string dir,
                      Limits limits = {})
        : m_shared(std::move(shared)), m_alias(std::move(alias)), m_dir(std::move(dir)),
          m_limits(limits) {}

    std::string driverType() const override { return "STANDARD"; }
    std::string directory() const override { return m_dir; }

    Status setDirectory(const std::string& path) override {
        if (Status s = checkDirectory(path); !s) {
            return note(s);
        }
        // Reached only after the check, so a failed call keeps the former directory. A relative
        // path is stored as given and depends on the working directory at each later opening.
        m_dir = path;
        return Status::ok();
    }

    Status openTable(const std::string& tableName, OpenMode mode, ShareMode share,
                     std::unique_ptr<Cursor>* out) override {
        // Cleared first, so that an early return cannot leave the caller holding an earlier
        // cursor.
        out->reset();
        if (tableName.empty()) {
            return note(Status::error(Code::InvalidParameter, "Table: (no table name)"));
        }
        std::string path = tableName;
        const std::string dir = m_dir.empty() ? std::string(".") : m_dir;
        if (tableName.front() != '/') {
            // Normalised as text only, without looking at the disk: "/data" with "a/../t" gives
            // "/data/t", and "." with "t" gives "t".
            path = (std::filesystem::path(dir) / tableName).lexically_normal().string();
        }
        if (isForeignFormatName(path)) {
            return note(withAlias(Status::error(Code::UnsupportedFormat, tableContext(path))));
        }
        Status s = NativeCursor::open(m_shared, path, tableName, mode, share, m_limits, out);
        if (!s) {
            // A table that cannot be found in a directory that cannot be reached: the
            // directory is what is wrong (looked at only then, not at every opening).
            if (tableName.front() != '/') {
                // Checks the database's directory, not a subdirectory within the name: for "sub/t"
                // with only "sub" missing, the cursor's own error stands.
                if (Status d = checkDirectory(dir); !d) {
                    return note(withAlias(d));
                }
            }
            return note(withAlias(s));
        }
        return s;
    }

private:
    Status note(Status s) {
        m_shared->note(s);
        return s;
    }
    Status withAlias(Status s) {
        if (!m_alias.empty()) {
            s.with("Alias: " + m_alias);
        }
        return s;
    }

    std::shared_ptr<EngineShared> m_shared;
    std::string m_alias;
    std::string m_dir;
    Limits m_limits;
};

}  // namespace

std::unique_ptr<Database> makeDirectoryDatabase(std::shared_ptr<EngineShared> shared,
                                                std::string alias, std::string dir,
                                                Limits limits) {
    return std::make_unique<DirectoryDatabase>(std::move(shared), std::move(alias), std::move(dir),
                                               limits);
}

}  // namespace firma::engine::detail
