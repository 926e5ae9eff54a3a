// Password-protected tables: only a hash is stored, the report that a password is needed,
// and session passwords that open every table they fit.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// Sets passwords on table files and follows how the engine's session passwords decide whether an
// open succeeds. The passwords belong to the engine while the opens go through the fixture's
// database, so adding or removing one changes the next open. The steps of the flow test build on
// each other and their order matters.
class PasswordTest : public EngineFixture {
protected:
    Code openCode(const std::string& table) {
        std::unique_ptr<Cursor> c;
        return m_db->openTable(table, OpenMode::ReadWrite, ShareMode::Shared, &c).code();
    }
};

TEST_F(PasswordTest, FlowOfSessionPasswords) {
    makeGoods("NAIM.db");
    makeStock("NALICH.DB");
    const std::string secret = "Пароль-секрет 1";
    ASSERT_TRUE(setTablePassword(where("NAIM.db"), secret).isOk());
    ASSERT_TRUE(setTablePassword(where("NALICH.DB"), secret).isOk());
    bool has = false;
    ASSERT_TRUE(tableHasPassword(where("NAIM.db"), &has).isOk());
    EXPECT_TRUE(has);
    const std::string bytes = m_dir.stored("NAIM.db");
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    // The stored bytes hold the marker of an Argon2id hash and not the password itself.
    EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);

    std::unique_ptr<Cursor> c;
    Status s = m_db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &c);
    EXPECT_EQ(s.code(), Code::NeedPassword);
    EXPECT_NE(describe(s).find(where("NAIM.db").text()), std::string::npos);
    ASSERT_TRUE(m_engine->addPassword("wrong").isOk());
    // With some password present but none fitting, the code changes from NeedPassword to
    // WrongPassword.
    EXPECT_EQ(openCode("NAIM.db"), Code::WrongPassword);
    ASSERT_TRUE(m_engine->addPassword(secret).isOk());
    EXPECT_EQ(openCode("NAIM.db"), Code::Ok);
    EXPECT_EQ(openCode("NALICH.DB"), Code::Ok);  // the same password opens the other table

    ASSERT_TRUE(m_engine->removePassword(secret).isOk());
    // "wrong" is still in the session, hence WrongPassword; only after all are removed does
    // NeedPassword return.
    EXPECT_EQ(openCode("NAIM.db"), Code::WrongPassword);
    ASSERT_TRUE(m_engine->addPassword(secret).isOk());
    m_engine->removeAllPasswords();
    EXPECT_EQ(openCode("NALICH.DB"), Code::NeedPassword);

    ASSERT_TRUE(clearTablePassword(where("NAIM.db")).isOk());
    EXPECT_EQ(openCode("NAIM.db"), Code::Ok);
    EXPECT_EQ(m_dir.stored("NAIM.db").find("$argon2id$"), std::string::npos);
}

TEST_F(PasswordTest, LengthLimit) {
    EXPECT_TRUE(m_engine->addPassword(std::string(255, 'p')).isOk());
    // 255 characters are accepted and 256 refused, for session and table passwords alike.
    EXPECT_EQ(m_engine->addPassword(std::string(256, 'p')).code(), Code::PasswordTooLong);
    makeGoods();
    EXPECT_EQ(setTablePassword(where("NAIM.db"), std::string(256, 'p')).code(),
              Code::PasswordTooLong);
    EXPECT_EQ(setTablePassword(where("NAIM.db"), "").code(), Code::InvalidParameter);
    // Starts as true, so the check below passes only if the call really writes false.
    bool has = true;
    ASSERT_TRUE(tableHasPassword(where("NAIM.db"), &has).isOk());
    EXPECT_FALSE(has);
}

}  // namespace
}  // namespace firma::engine::test
