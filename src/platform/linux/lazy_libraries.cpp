// The C libraries (and ICU's C functions) that only some calls need, each opened on its first call (lazy_library.h).
// Every function the program calls is listed here; the build links none of these libraries
// into the executable. The sonames come from the libraries found at configure time
// (cmake/lazy_libraries.cmake).
#include "platform/linux/lazy_library.h"

#include <brotli/decode.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
// Must come before pcre2.h, which refuses to compile without it. The value 8 maps the generic
// names to the 8-bit functions, so pcre2_compile stands for pcre2_compile_8, and the library
// opened below has to be the 8-bit one. It also makes PCRE2_SPTR a pointer to bytes, and the
// lengths, start positions and offsets passed to these functions count bytes, not characters: "é"
// in UTF-8 is 2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

using tolvaskern::platform::LazyLibrary;

// constinit makes the compiler reject any initialiser that would have to run at start-up, so these
// objects are ready before any dynamic initialisation and no order between source files matters.
// Opening waits for LazyLibrary::resolve, where call_once lets one thread load the library while
// others wait. If the library or a symbol is missing, resolve ends the process with status 127, so
// a caller does not see a loading failure as an SQLite result code.
constinit LazyLibrary sqlite(TOLVASKERN_SONAME_SQLITE3);
// Shared by the random, sealing and hashing functions below, so they all work on one loaded copy
// and its one internal state. Opening the library does not initialise it: resolve only loads and
// looks up, so sodium_init remains the callers' job before the other functions. randombytes_buf
// and crypto_secretbox_keygen return nothing and could not report a missing library; because
// resolve does not return on failure, no caller goes on with an unfilled buffer or key.
constinit LazyLibrary sodium(TOLVASKERN_SONAME_SODIUM);
// The functions listed form one cycle: compile a pattern, create match data from it, match, then
// free both with their own functions. Match data made from the pattern has room for all its
// groups: a pattern with 2 capture groups gets 3 offset pairs, the first for the whole match.
// Compiled code may be shared between threads, but each concurrent match needs its own match data.
// pcre2_match returns a negative number both for no match and for errors, so callers have to tell
// these apart.
constinit LazyLibrary pcre2(TOLVASKERN_SONAME_PCRE2);
// One function is enough because decoding happens in a single call, with no decoder state to
// create or free. The caller must supply a buffer large enough for the whole result. decoded_size
// is read as the capacity and overwritten with the length produced: with room for 1000 bytes and
// 640 bytes of output, it comes back as 640. A buffer that is too small gives an error result, not
// a part to be continued.
constinit LazyLibrary brotli(TOLVASKERN_SONAME_BROTLIDEC);
// Serves the pull reader: xmlReaderForIO fetches its input through the read callback, and each
// xmlTextReaderRead moves one node on, returning 1 for a node, 0 at the end and -1 on error. The
// strings from ConstName and ConstValue belong to the reader, so callers must not free them and
// should copy what they need before moving on. After a walk over attributes, MoveToElement goes
// back to the element that holds them.
constinit LazyLibrary libxml2(TOLVASKERN_SONAME_LIBXML2);
// The version in the function names ties this library to the headers used for the build: one whose
// symbols carry another number fails the lookup in resolve, and the process ends there. ICU
// functions return at once if the status passed in already holds a failure, so it must start as
// success. When the output does not fit, the case functions report an overflow and return the
// length needed: a 6-byte result with a capacity of 4 returns 6, and the caller can retry with
// that size.
constinit LazyLibrary icu_common(TOLVASKERN_SONAME_ICUUC);

}  // namespace

// The registry store (platform/linux/registry.cpp).
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_open_v2, (const char* file, sqlite3** db, int flags, const char* vfs),
                         (file, db, flags, vfs))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_close, (sqlite3 * db), (db))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_exec,
                         (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                          char** error),
                         (db, sql, callback, context, error))
TOLVASKERN_LAZY_FUNCTION(sqlite, const char*, sqlite3_errmsg, (sqlite3 * db), (db))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_errcode, (sqlite3 * db), (db))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_extended_errcode, (sqlite3 * db), (db))
TOLVASKERN_LAZY_FUNCTION(sqlite, void, sqlite3_free, (void* memory), (memory))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_changes, (sqlite3 * db), (db))
TOLVASKERN_LAZY_FUNCTION(sqlite, sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_prepare_v2,
                         (sqlite3 * db, const char* sql, int length, sqlite3_stmt** statement, const char** tail),
                         (db, sql, length, statement, tail))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_step, (sqlite3_stmt * statement), (statement))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_finalize, (sqlite3_stmt * statement), (statement))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_bind_blob,
                         (sqlite3_stmt * statement, int index, const void* bytes, int length, void (*release)(void*)),
                         (statement, index, bytes, length, release))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_bind_int64, (sqlite3_stmt * statement, int index, sqlite3_int64 value),
                         (statement, index, value))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_bind_text,
                         (sqlite3_stmt * statement, int index, const char* text, int length, void (*release)(void*)),
                         (statement, index, text, length, release))
TOLVASKERN_LAZY_FUNCTION(sqlite, const void*, sqlite3_column_blob, (sqlite3_stmt * statement, int column),
                         (statement, column))
TOLVASKERN_LAZY_FUNCTION(sqlite, int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column))
TOLVASKERN_LAZY_FUNCTION(sqlite, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
                         (statement, column))
TOLVASKERN_LAZY_FUNCTION(sqlite, const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column),
                         (statement, column))

// Random bytes and data protection (platform/linux/random.cpp, protect.cpp).
TOLVASKERN_LAZY_FUNCTION(sodium, int, sodium_init, (void), ())
TOLVASKERN_LAZY_FUNCTION(sodium, void, sodium_memzero, (void* const memory, const size_t length), (memory, length))
TOLVASKERN_LAZY_FUNCTION(sodium, void, randombytes_buf, (void* const buffer, const size_t size), (buffer, size))
TOLVASKERN_LAZY_FUNCTION(sodium, void, crypto_secretbox_keygen, (unsigned char key[crypto_secretbox_KEYBYTES]), (key))
TOLVASKERN_LAZY_FUNCTION(sodium, int, crypto_secretbox_easy,
                         (unsigned char* sealed, const unsigned char* message, unsigned long long length,
                          const unsigned char* nonce, const unsigned char* key),
                         (sealed, message, length, nonce, key))
TOLVASKERN_LAZY_FUNCTION(sodium, int, crypto_secretbox_open_easy,
                         (unsigned char* message, const unsigned char* sealed, unsigned long long length,
                          const unsigned char* nonce, const unsigned char* key),
                         (message, sealed, length, nonce, key))

// SHA-256 of driver backups (platform/linux/digest.cpp).
TOLVASKERN_LAZY_FUNCTION(sodium, int, crypto_hash_sha256_init, (crypto_hash_sha256_state * state), (state))
TOLVASKERN_LAZY_FUNCTION(sodium, int, crypto_hash_sha256_update,
                         (crypto_hash_sha256_state * state, const unsigned char* in, unsigned long long length),
                         (state, in, length))
TOLVASKERN_LAZY_FUNCTION(sodium, int, crypto_hash_sha256_final, (crypto_hash_sha256_state * state, unsigned char* out),
                         (state, out))

// The leftover rules' patterns (scanner/leftovers/leftovers_rules.cpp).
TOLVASKERN_LAZY_FUNCTION(pcre2, pcre2_code*, pcre2_compile,
                         (PCRE2_SPTR pattern, PCRE2_SIZE length, uint32_t options, int* error, PCRE2_SIZE* offset,
                          pcre2_compile_context* context),
                         (pattern, length, options, error, offset, context))
TOLVASKERN_LAZY_FUNCTION(pcre2, void, pcre2_code_free, (pcre2_code * code), (code))
TOLVASKERN_LAZY_FUNCTION(pcre2, pcre2_match_data*, pcre2_match_data_create_from_pattern,
                         (const pcre2_code* code, pcre2_general_context* context), (code, context))
TOLVASKERN_LAZY_FUNCTION(pcre2, void, pcre2_match_data_free, (pcre2_match_data * data), (data))
TOLVASKERN_LAZY_FUNCTION(pcre2, int, pcre2_match,
                         (const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE start,
                          uint32_t options, pcre2_match_data* data, pcre2_match_context* context),
                         (code, subject, length, start, options, data, context))

// The embedded interface's files, served by the window and the bridge (host/assets.cpp).
TOLVASKERN_LAZY_FUNCTION(brotli, BrotliDecoderResult, BrotliDecoderDecompress,
                         (size_t encoded_size, const uint8_t encoded[], size_t* decoded_size, uint8_t decoded[]),
                         (encoded_size, encoded, decoded_size, decoded))

// Driver-store event logs (driver_cleanup/xml_events.cpp).
TOLVASKERN_LAZY_FUNCTION(libxml2, void, xmlInitParser, (void), ())
TOLVASKERN_LAZY_FUNCTION(libxml2, xmlTextReaderPtr, xmlReaderForIO,
                         (xmlInputReadCallback read, xmlInputCloseCallback close, void* context, const char* url,
                          const char* encoding, int options),
                         (read, close, context, url, encoding, options))
TOLVASKERN_LAZY_FUNCTION(libxml2, void, xmlFreeTextReader, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, int, xmlTextReaderRead, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, int, xmlTextReaderNodeType, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, const xmlChar*, xmlTextReaderConstName, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, const xmlChar*, xmlTextReaderConstValue, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, int, xmlTextReaderIsEmptyElement, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, int, xmlTextReaderMoveToElement, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, int, xmlTextReaderMoveToNextAttribute, (xmlTextReaderPtr reader), (reader))
TOLVASKERN_LAZY_FUNCTION(libxml2, void, xmlTextReaderSetStructuredErrorHandler,
                         (xmlTextReaderPtr reader, xmlStructuredErrorFunc handler, void* context),
                         (reader, handler, context))

// Unicode case mapping and character classes (platform/linux/unicode_data.cpp, registry.cpp).
// The header renames each function with ICU's version (u_toupper is u_toupper_72).
TOLVASKERN_LAZY_FUNCTION(icu_common, UCaseMap*, ucasemap_open, (const char* locale, uint32_t options, UErrorCode* status),
                         (locale, options, status))
TOLVASKERN_LAZY_FUNCTION(icu_common, void, ucasemap_close, (UCaseMap * map), (map))
TOLVASKERN_LAZY_FUNCTION(icu_common, int32_t, ucasemap_utf8ToLower,
                         (const UCaseMap* map, char* out, int32_t capacity, const char* text, int32_t length,
                          UErrorCode* status),
                         (map, out, capacity, text, length, status))
TOLVASKERN_LAZY_FUNCTION(icu_common, int32_t, ucasemap_utf8FoldCase,
                         (const UCaseMap* map, char* out, int32_t capacity, const char* text, int32_t length,
                          UErrorCode* status),
                         (map, out, capacity, text, length, status))
TOLVASKERN_LAZY_FUNCTION(icu_common, UBool, u_isalnum, (UChar32 c), (c))
TOLVASKERN_LAZY_FUNCTION(icu_common, UChar32, u_toupper, (UChar32 c), (c))
