#include "board/credentials.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include "testing/testing.h"

namespace quor::board {
namespace {

// The decoy is a hash of the parameters new hashes get, which no password
// matches.
TEST(Credentials, TheDecoyCostsWhatARealHashCosts) {
  const std::string& decoy = DecoyHash();
  EXPECT_EQ(&decoy, &DecoyHash());  // made once
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(decoy.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0)
      << decoy;
  EXPECT_NE(DecoyHash(), HashPassword("x"));
  for (const char* password : {"", "password", "correct horse"}) EXPECT_FALSE(VerifyPassword(decoy, password));
}

// Hashes an older setting made keep working, and a user is found in any
// form of the name.
TEST(Credentials, OldHashesAndAnyFormOfTheNameLogIn) {
  testing::TestBoard board;
  const std::string path = board.home() + "users.db";
  std::string error;
  ASSERT_TRUE(UserBase(path).Add({.name = "J\xc3\xb6rg M\xc3\xbcller"}, error)) << error;
  ASSERT_TRUE(UserBase(path).Add({.name = "Old Timer"}, error)) << error;
  Credentials credentials(path);
  ASSERT_TRUE(credentials.SetPassword("j\xc3\xb6rg  m\xc3\xbcller", "correct horse", error)) << error;
  struct Old {
    int algorithm;
    unsigned long long ops;
    std::size_t memory;
  };
  for (const Old old : {Old{crypto_pwhash_ALG_ARGON2ID13, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN},
                        Old{crypto_pwhash_ALG_ARGON2I13, 3, 8192 * 1024}}) {
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str_alg(hash, "old secret", 10, old.ops, old.memory, old.algorithm), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("UPDATE users SET password = '") + hash + "' WHERE name = 'Old Timer'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string stored;
    EXPECT_EQ(Credentials(path).Check("old timer", "old secret", stored), LoginCheck::Ok) << hash;
    EXPECT_EQ(stored, "Old Timer");
  }
  const struct {
    const char* name;
    const char* password;
    LoginCheck check;
    const char* stored;
  } cases[] = {
      {"J\xc3\xb6rg M\xc3\xbcller", "correct horse", LoginCheck::Ok, "J\xc3\xb6rg M\xc3\xbcller"},
      {"J\x94rg M\x81ller", "correct horse", LoginCheck::Ok, "J\xc3\xb6rg M\xc3\xbcller"},
      {"JO\xcc\x88RG M\xc3\x9cLLER", "correct horse", LoginCheck::Ok, "J\xc3\xb6rg M\xc3\xbcller"},
      {"J\xc3\xb6rg M\xc3\xbcller", "wrong horse", LoginCheck::Refused, "J\xc3\xb6rg M\xc3\xbcller"},
      {"Jorg Muller", "correct horse", LoginCheck::Refused, ""},
  };
  for (const auto& c : cases) {
    std::string stored;
    EXPECT_EQ(credentials.Check(c.name, c.password, stored), c.check) << c.name;
    EXPECT_EQ(stored, c.stored) << c.name;
  }
  EXPECT_FALSE(credentials.SetPassword("Nobody Here", "whatever1", error));
  EXPECT_EQ(error, "no user Nobody Here in the user base");
}

}  // namespace
}  // namespace quor::board
