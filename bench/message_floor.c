/* The least SQLite does for the network rows: message_floor insert DB N
   stores N echomail messages in MAIN of a message base quor made (the
   same table, keys and index; one transaction, statements prepared once),
   as a toss stores them; message_floor read DB reads every message of MAIN
   with all its columns, as a scan reads them. insert-seen also records each
   MSGID in net_seen, the dupe check no toss can skip; read-mark also stores
   each message's MSGID in its row in one statement, which a scan must.
   read-inbox DB reads every InterBBS record a toss left in the inbox with
   all its columns, the floor of merging them into the shared parts;
   merge-inbox DB STATE WALL also keeps each record's MSGID and text in a
   base of its own (one transaction, synced as the state base is) and
   writes the texts into three wall files of WALL, each synced: what no
   merge of wall entries can skip. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Insert(sqlite3* db, long count, int seen) {
  static const char body[] =
      "A benchmark message as an echo carries it, a few lines of text.\n"
      "The second line says a little more about what the first one said.\n"
      "--- QUOR 0.1\n * Origin: The benchmark board (2:5020/1)";
  sqlite3_stmt* insert = NULL;
  sqlite3_stmt* remember = NULL;
  if (seen && (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS net_seen (key TEXT PRIMARY KEY) WITHOUT ROWID", NULL,
                            NULL, NULL) != SQLITE_OK ||
               sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO net_seen (key) VALUES (?)", -1, &remember, NULL) !=
                   SQLITE_OK)) {
    return 1;
  }
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "INSERT INTO messages (area, number, sender, recipient, subject, posted, reply_to, body,"
                         " origin, msgid) VALUES ('MAIN', ?, 'Jane Doe', 'All', ?, 1798000000, 0, ?, '2:5020/1', ?)",
                         -1, &insert, NULL) != SQLITE_OK) {
    return 1;
  }
  char subject[32], msgid[48];
  for (long i = 1; i <= count; ++i) {
    snprintf(subject, sizeof subject, "Benchmark %ld", i);
    snprintf(msgid, sizeof msgid, "2:5020/1 %08lx", i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, subject, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, body, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, msgid, -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
    if (remember != NULL) {
      char key[64];
      snprintf(key, sizeof key, "BENCH msgid %s", msgid);
      sqlite3_bind_text(remember, 1, key, -1, SQLITE_STATIC);
      if (sqlite3_step(remember) != SQLITE_DONE) return 1;
      sqlite3_reset(remember);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(remember);
  char high[96];
  snprintf(high, sizeof high, "INSERT OR REPLACE INTO areas (name, high) VALUES ('MAIN', %ld)", count);
  return sqlite3_exec(db, high, NULL, NULL, NULL) != SQLITE_OK ||
         sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK;
}

static int Read(sqlite3* db, int mark) {
  sqlite3_stmt* query = NULL;
  if (sqlite3_prepare_v2(db,
                         "SELECT area, number, sender, recipient, subject, posted, reply_to, body, received, origin,"
                         " msgid FROM messages WHERE area = 'MAIN' AND number > 0 ORDER BY number",
                         -1, &query, NULL) != SQLITE_OK) {
    return 1;
  }
  size_t bytes = 0;
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    for (int c = 0; c < 11; ++c) bytes += (size_t)sqlite3_column_bytes(query, c) + (sqlite3_column_text(query, c) != NULL);
  }
  sqlite3_finalize(query);
  if (step != SQLITE_DONE || bytes == 0) return 1;
  return mark && sqlite3_exec(db,
                              "BEGIN IMMEDIATE; UPDATE messages SET msgid = printf('2:5020/1042 %08x', number)"
                              " WHERE area = 'MAIN' AND number > 0; COMMIT",
                              NULL, NULL, NULL) != SQLITE_OK;
}

static int ReadInbox(sqlite3* db) {
  sqlite3_stmt* query = NULL;
  if (sqlite3_prepare_v2(db, "SELECT id, tag, kludge, msgid, origin, path, body FROM net_ibbs_inbox ORDER BY id", -1,
                         &query, NULL) != SQLITE_OK) {
    return 1;
  }
  size_t bytes = 0;
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    for (int c = 0; c < 7; ++c) bytes += (size_t)sqlite3_column_bytes(query, c) + (sqlite3_column_text(query, c) != NULL);
  }
  sqlite3_finalize(query);
  return step != SQLITE_DONE || bytes == 0;
}

static int WriteSynced(const char* path, const char* bytes, size_t size) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 1;
  const int failed = fwrite(bytes, 1, size, file) != size || fflush(file) != 0 || fsync(fileno(file)) != 0;
  return fclose(file) != 0 || failed;
}

static int MergeInbox(sqlite3* db, const char* statePath, const char* wall) {
  sqlite3* state = NULL;
  sqlite3_stmt *query = NULL, *seen = NULL, *entry = NULL;
  if (sqlite3_open(statePath, &state) != SQLITE_OK ||
      sqlite3_exec(state,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                   "CREATE TABLE IF NOT EXISTS seen (msgid TEXT PRIMARY KEY) WITHOUT ROWID;"
                   "CREATE TABLE IF NOT EXISTS entries (msgid TEXT NOT NULL UNIQUE, origin TEXT, body TEXT);"
                   "BEGIN IMMEDIATE",
                   NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(state, "INSERT INTO seen (msgid) VALUES (?)", -1, &seen, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(state, "INSERT INTO entries (msgid, origin, body) VALUES (?, ?, ?)", -1, &entry, NULL) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT msgid, origin, body FROM net_ibbs_inbox ORDER BY id", -1, &query, NULL) !=
          SQLITE_OK) {
    return 1;
  }
  static const char rule[] = "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\r\n\r\n";
  size_t size = 0, room = 1 << 20;
  char* walls = malloc(room);
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    const char* body = (const char*)sqlite3_column_text(query, 2);
    const size_t length = (size_t)sqlite3_column_bytes(query, 2);
    sqlite3_bind_text(seen, 1, (const char*)sqlite3_column_text(query, 0), -1, SQLITE_STATIC);
    sqlite3_bind_text(entry, 1, (const char*)sqlite3_column_text(query, 0), -1, SQLITE_STATIC);
    sqlite3_bind_text(entry, 2, (const char*)sqlite3_column_text(query, 1), -1, SQLITE_STATIC);
    sqlite3_bind_text(entry, 3, body, (int)length, SQLITE_STATIC);
    if (sqlite3_step(seen) != SQLITE_DONE || sqlite3_step(entry) != SQLITE_DONE) return 1;
    sqlite3_reset(seen);
    sqlite3_reset(entry);
    while (size + length + sizeof rule > room) walls = realloc(walls, room *= 2);
    memcpy(walls + size, body, length);
    memcpy(walls + size + length, rule, sizeof rule - 1);
    size += length + sizeof rule - 1;
  }
  sqlite3_finalize(query);
  sqlite3_finalize(seen);
  sqlite3_finalize(entry);
  if (step != SQLITE_DONE || sqlite3_exec(state, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) return 1;
  sqlite3_close(state);
  char path[4096];
  int failed = 0;
  for (const char* const* name = (const char* const[]){"Graffiti.asc", "Graffiti.ans", "GraffSys.ans", NULL}; *name;
       ++name) {
    snprintf(path, sizeof path, "%s/%s", wall, *name);
    failed |= WriteSynced(path, walls, size);
  }
  free(walls);
  return failed;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sqlite3* db = NULL;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  const int insert = strcmp(argv[1], "insert") == 0, insertSeen = strcmp(argv[1], "insert-seen") == 0;
  const int failed = (insert || insertSeen) && argc == 4 ? Insert(db, atol(argv[3]), insertSeen)
                     : strcmp(argv[1], "read") == 0      ? Read(db, 0)
                     : strcmp(argv[1], "read-mark") == 0 ? Read(db, 1)
                     : strcmp(argv[1], "read-inbox") == 0 ? ReadInbox(db)
                     : strcmp(argv[1], "merge-inbox") == 0 && argc == 5 ? MergeInbox(db, argv[3], argv[4])
                                                         : 2;
  sqlite3_close(db);
  return failed;
}
