// Record locks between users of one machine: someone who may only read a table must not be
// able to hold locks that its writers wait for, and a lock file that such a user could open is
// refused rather than trusted. The users are real: the test, run as root (as CI runs it),
// makes system accounts for a reader and two clerks of one group and runs each part in a child
// process under that account. Without root it is skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

const char* const kClerks = "firma-clerks";

// The system account `name` (made when missing, in the group `group` when given).
bool account(const std::string& name, const std::string& group, Account* out) {
    if (!group.empty() && ::getgrnam(group.c_str()) == nullptr) {
        (void)std::system(("groupadd --system " + group + " >/dev/null 2>&1").c_str());
    }
    if (::getpwnam(name.c_str()) == nullptr) {
        (void)std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " +
                           (group.empty() ? std::string() : "-G " + group + " ") + name +
                           " >/dev/null 2>&1")
                              .c_str());
    }
    const struct passwd* pw = ::getpwnam(name.c_str());
    if (pw == nullptr) {
        return false;
    }
    out->uid = pw->pw_uid;
    out->gid = pw->pw_gid;
    out->groups = {pw->pw_gid};
    if (!group.empty()) {
        const struct group* gr = ::getgrnam(group.c_str());
        if (gr == nullptr) {
            return false;
        }
        out->groups.push_back(gr->gr_gid);
    }
    return true;
}

gid_t groupId(const char* name) {
    const struct group* gr = ::getgrnam(name);
    return gr ? gr->gr_gid : static_cast<gid_t>(-1);
}

// Runs `body` in a child process as `who`; its result is the child's exit code (0: as
// expected; the body prints what went wrong otherwise). `started` runs in the parent once the
// child has said so by writing to its end of the pipe (`ready`), and the child then waits
// until the parent has finished `started`.
int runAs(const Account& who, const std::function<int(int ready, int proceed)>& body,
          const std::function<void()>& started = {}) {
    int toParent[2], toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) {
        return 100;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 ||
            ::setresgid(who.gid, who.gid, who.gid) != 0 ||
            ::setresuid(who.uid, who.uid, who.uid) != 0) {
            ::_exit(101);
        }
        ::_exit(body(toParent[1], toChild[0]));
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char c = 0;
    if (started && ::read(toParent[0], &c, 1) == 1) {
        started();
    }
    ::close(toChild[1]);  // the child's read of `proceed` ends
    ::close(toParent[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

void signalReadyAndWait(int ready, int proceed) {
    char c = 'r';
    (void)::write(ready, &c, 1);
    (void)::read(proceed, &c, 1);  // returns when the parent closes its end
}

// An empty engine configuration that every user may read; the tables are opened by directory.
std::string g_config;

// A cursor on `table` in `dir`, through the engine as a program of that user would open it.
struct Opened {
    std::unique_ptr<Engine> engine = createEngine(g_config);
    std::unique_ptr<Database> db;
    std::unique_ptr<Cursor> cursor;
    Status open(const std::string& dir, const std::string& table, OpenMode mode,
                ShareMode share = ShareMode::Shared) {
        Status s = engine->start();
        if (s) {
            s = engine->openDatabase("", mode, share, "", &db);
        }
        if (s) {
            s = db->setDirectory(dir);
        }
        if (s) {
            s = db->openTable(table, mode, share, &cursor);
        }
        return s;
    }
};

// Stands on the first row and locks it.
Status lockFirstRow(Cursor& c) {
    Record r;
    std::int64_t seq = 0;
    Status s = c.first();
    if (s) {
        s = c.getNext(&r, &seq);
    }
    if (s) {
        s = c.getCurrent(&r, &seq, LockMode::Write);
    }
    return s;
}

class LockPermissions : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the locks between users need root to make and become a second user "
                            "(CI runs the tests as root)";
        }
        if (!account("firma-reader", "", &m_reader) || !account("firma-clerk-a", kClerks, &m_a) ||
            !account("firma-clerk-b", kClerks, &m_b)) {
            GTEST_SKIP() << "useradd could not make the test users firma-reader, firma-clerk-a "
                            "and firma-clerk-b";
        }
        ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
        g_config = m_dir.file("engine.ini");
        writeFile(g_config, "");
        ASSERT_EQ(::chmod(g_config.c_str(), 0644), 0);
    }
    std::string table() const { return m_dir.file("NAIM.db"); }
    std::string lockFile() const { return table() + ".lck"; }
    void makeGoods() {
        TableDef def;
        def.columns = {col("Naim", FieldType::String, 40), col("Kod", FieldType::Int32)};
        def.primaryKey = {"Naim"};
        ASSERT_TRUE(createTable(table(), def).isOk());
        int n = 0;
        ASSERT_TRUE(insertRows(
                        table(),
                        [&](Record* r) {
                            *r = row({std::string("Товар ") + std::to_string(n), std::int64_t(n)});
                            return ++n <= 3;
                        },
                        {}, nullptr)
                        .isOk());
    }
    // What the reader can do with the table and its lock file, while `during` runs in the
    // parent: 0 when the reader reads the table and cannot open the lock file.
    int readerLooks(const std::function<void()>& during) {
        const std::string dir = m_dir.path();
        const std::string lock = lockFile();
        return runAs(
            m_reader,
            [&](int ready, int proceed) {
                const int fd = ::open(lock.c_str(), O_RDONLY);
                if (fd >= 0) {
                    // The way to stop everyone editing: a read lock over the whole file.
                    struct flock fl {};
                    fl.l_type = F_RDLCK;
                    fl.l_whence = SEEK_SET;
                    const bool held = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
                    std::fprintf(stderr, "the reader opened the lock file%s\n",
                                 held ? " and holds a read lock on all of it" : "");
                    return 10;
                }
                Opened o;
                Status s = o.open(dir, "NAIM.db", OpenMode::ReadOnly);
                std::int64_t n = 0;
                if (!s || !(s = o.cursor->count(&n)) || n != 3) {
                    std::fprintf(stderr, "the reader cannot read: %s\n", describe(s).c_str());
                    return 11;
                }
                if (::access(lock.c_str(), F_OK) == 0 && ::open(lock.c_str(), O_RDONLY) >= 0) {
                    return 12;
                }
                // Nor may a reader hold the table alone.
                Opened alone;
                if (alone.open(dir, "NAIM.db", OpenMode::ReadOnly, ShareMode::Exclusive).code() !=
                    Code::TableLocked) {
                    return 13;
                }
                signalReadyAndWait(ready, proceed);
                return 0;
            },
            during);
    }

    TempDir m_dir;
    Account m_reader, m_a, m_b;
};

TEST_F(LockPermissions, AReaderCannotHoldTheLocksOfATableItMayNotWrite) {
    makeGoods();
    Opened writer;
    ASSERT_TRUE(writer.open(m_dir.path(), "NAIM.db", OpenMode::ReadWrite).isOk());
    struct stat st {};
    ASSERT_EQ(::stat(lockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the table is 0644: only its owner may write it";
    // While the reader has the table open, the writer locks and edits as usual.
    bool edited = false;
    EXPECT_EQ(readerLooks([&] {
                  Opened other;
                  ASSERT_TRUE(other.open(m_dir.path(), "NAIM.db", OpenMode::ReadWrite).isOk());
                  ASSERT_TRUE(lockFirstRow(*other.cursor).isOk());
                  Record r;
                  std::int64_t seq = 0;
                  ASSERT_TRUE(other.cursor->getCurrent(&r, &seq).isOk());
                  r[1] = std::int64_t(42);
                  ASSERT_TRUE(other.cursor->modify(r).isOk());
                  edited = true;
              }),
              0);
    EXPECT_TRUE(edited);
}

TEST_F(LockPermissions, ALockFileMadeOpenToAllIsNarrowedByItsOwner) {
    makeGoods();
    // As a lock file made with mode 0666 and the umask 022 was.
    const int fd = ::open(lockFile().c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    ::close(fd);
    {
        Opened writer;
        ASSERT_TRUE(writer.open(m_dir.path(), "NAIM.db", OpenMode::ReadWrite).isOk());
    }
    struct stat st {};
    ASSERT_EQ(::stat(lockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readerLooks([] {}), 0);
}

TEST_F(LockPermissions, ALockFileThatAReaderPlantedIsRefused) {
    makeGoods();
    // A directory where everyone may make files but remove only their own (as /tmp is).
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 01777), 0);
    const std::string lock = lockFile();
    ::unlink(lock.c_str());  // made by the batch insert; the reader is first this time
    Status refused;
    const int code = runAs(
        m_reader,
        [&](int ready, int proceed) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd < 0 || ::fchmod(fd, 0666) != 0) {
                return 20;
            }
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
                return 21;
            }
            signalReadyAndWait(ready, proceed);
            return 0;
        },
        [&] {
            Opened writer;
            refused = writer.open(m_dir.path(), "NAIM.db", OpenMode::ReadWrite);
        });
    ASSERT_EQ(code, 0);
    // Not "Record locked by another user" at every edit: the opening names the lock file.
    EXPECT_EQ(refused.code(), Code::UnsafeLockFile) << describe(refused);
    EXPECT_NE(describe(refused).find("Lock file: " + lock + " (mode 0666, owner " +
                                     std::to_string(m_reader.uid)),
              std::string::npos)
        << describe(refused);
}

TEST_F(LockPermissions, ClerksOfTheTablesGroupShareItsLocksAndAReaderStaysOut) {
    const gid_t clerks = groupId(kClerks);
    ASSERT_NE(clerks, static_cast<gid_t>(-1));
    ASSERT_EQ(::chown(m_dir.path().c_str(), 0, clerks), 0);
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0775), 0);
    const std::string dir = m_dir.path();
    const std::string path = table();
    // Clerk A makes the table, for the group to write.
    ASSERT_EQ(runAs(m_a,
                    [&](int, int) {
                        TableDef def;
                        def.columns = {col("Naim", FieldType::String, 40),
                                       col("Kod", FieldType::Int32)};
                        def.primaryKey = {"Naim"};
                        int n = 0;
                        if (!createTable(path, def) ||
                            !insertRows(
                                path,
                                [&](Record* r) {
                                    *r = row({std::string("Товар ") + std::to_string(n),
                                              std::int64_t(n)});
                                    return ++n <= 3;
                                },
                                {}, nullptr) ||
                            ::chown(path.c_str(), static_cast<uid_t>(-1), groupId(kClerks)) != 0 ||
                            ::chmod(path.c_str(), 0664) != 0) {
                            return 30;
                        }
                        return 0;
                    }),
              0);
    ::unlink(lockFile().c_str());  // made by the batch insert as clerk A: B makes it afresh
    // Clerk B opens it first and makes the lock file; then clerk A edits through it.
    auto edit = [&](const Account& who, bool first) {
        return runAs(who, [&](int, int) {
            Opened o;
            Status s = o.open(dir, "NAIM.db", OpenMode::ReadWrite);
            if (s) {
                s = o.cursor->first();
            }
            Record r;
            std::int64_t seq = 0;
            if (s) {
                s = o.cursor->getNext(&r, &seq);
            }
            if (s && !first) {
                s = o.cursor->getNext(&r, &seq);
            }
            if (s) {
                s = o.cursor->getCurrent(&r, &seq, LockMode::Write);
            }
            if (s) {
                r[1] = std::int64_t(first ? 100 : 200);
                s = o.cursor->modify(r);
            }
            if (!s) {
                std::fprintf(stderr, "a clerk cannot edit: %s\n", describe(s).c_str());
                return 31;
            }
            return 0;
        });
    };
    EXPECT_EQ(edit(m_b, true), 0);
    struct stat st {};
    ASSERT_EQ(::stat(lockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_uid, m_b.uid);
    EXPECT_EQ(st.st_gid, clerks);
    EXPECT_EQ(edit(m_a, false), 0) << "clerk A trusts the lock file that clerk B made";
    EXPECT_EQ(readerLooks([] {}), 0);
}

}  // namespace
}  // namespace firma::engine::test
