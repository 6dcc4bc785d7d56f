/*
 * kdrtestodbc: an ODBC driver for tests. A Linux shared library loaded by the
 * unixODBC driver manager (which Wine's odbc32 forwards to); it plays any
 * database server a test describes - SQL Server, Oracle ... - from a script.
 *
 * A DSN of this driver names its script in the private odbc.ini:
 *
 *   [KdrSql]
 *   Driver = KdrTestDriver
 *   Script = /abs/unix/path/to/KdrSql.script
 *
 * The script is read again on every connect, so a test may rewrite it
 * between connections. Every statement the driver receives is appended, one
 * line each, to "<script>.sent" (a line feed inside a statement is written
 * as "\n"); every connect appends "user=<name>" to "<script>.connects".
 *
 * Script lines (the keyword, one blank, the rest of the line is the value;
 * empty lines and lines starting with "#" are ignored):
 *
 *   dbms <text>              SQLGetInfo(SQL_DBMS_NAME)      e.g. Microsoft SQL Server
 *   dbms_version <text>      SQLGetInfo(SQL_DBMS_VER)       e.g. 10.50.1600
 *   driver_name <text>       SQLGetInfo(SQL_DRIVER_NAME)    e.g. sqlncli11.dll, SQORA32.DLL
 *   driver_version <text>    SQLGetInfo(SQL_DRIVER_VER)
 *   server <text>            SQLGetInfo(SQL_SERVER_NAME)
 *   database <text>          SQLGetInfo(SQL_DATABASE_NAME)
 *   password <text>          a connect with another password is refused
 *   login_error <SQLSTATE> <native> <message>
 *                            the refusal (default: 28000 18456 Login failed for user '<user>'.)
 *   on <statement>           the answer to exactly this statement text follows
 *   on *                     the answer to any statement without an "on" of its own
 *   row <col>[\t<col>...]    one result row; columns separated by a tab; \N is NULL
 *   error <SQLSTATE> <native> <message>
 *                            the execution fails (SQL_ERROR) with this record
 *   info <SQLSTATE> <native> <message>
 *                            the execution succeeds with information (SQL_SUCCESS_WITH_INFO)
 *
 * An "on" without rows answers with an empty result (execution SQL_SUCCESS,
 * first fetch SQL_NO_DATA). A statement without an answer fails with
 * 42S02 208 "[KdrTest]No scripted answer: <statement>".
 * Bound columns: SQL_C_CHAR (text, cut to the buffer, 01004 on truncation)
 * and SQL_C_LONG / SQL_C_SLONG (decimal text converted with strtol).
 */
#include <sql.h>
#include <sqlext.h>
#include <odbcinst.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Makes each ODBC entry point visible in the shared library's dynamic symbol table, so the
   unixODBC driver manager can find it by name even if the build hides symbols by default. */
#define DRIVER_API __attribute__((visibility("default")))
/* Each handle and each rule keeps at most this many diagnostic records, and diag_add silently
   drops any further ones. */
#define MAX_DIAG 8
/* Columns 1 to 32 can be bound. Stmt.bindings has one more entry so that the 1-based column number
   is the index; entry 0 is never used. */
#define MAX_COLS 32

/* One diagnostic record. state holds the five SQLSTATE characters plus the terminator. message is
   a heap copy owned by the record and freed by diag_clear. */
typedef struct {
    char state[6];
    SQLINTEGER native;
    char *message;
} Diag;

/* diag_clear resets code to SQL_SUCCESS, and SQLGetDiagField reports it as SQL_DIAG_RETURNCODE. */
typedef struct {
    Diag items[MAX_DIAG];
    int count;
    SQLRETURN code;
} DiagList;

/* cols holds ncols heap strings, all freed by script_free. */
typedef struct {
    int ncols;
    char **cols; /* NULL entry = NULL column */
} Row;

/* One "on" block of the script. Rules form a singly linked list in file order, owned by the
   Script. */
typedef struct Rule {
    char *sql; /* NULL = "on *" */
    Row *rows;
    int nrows;
    DiagList diags;
    /* diags holds both "error" and "info" records. This flag alone decides whether execution
       returns SQL_ERROR. */
    int failed; /* an "error" line was given */
    struct Rule *next;
} Rule;

/* Text fields stay NULL when their line is absent, and put_text turns NULL into an empty string.
   has_password tells a "password" line with an empty value apart from no password line at all. */
typedef struct {
    char *dbms, *dbms_version, *driver_name, *driver_version, *server, *database, *password;
    int has_password;
    Diag login_error;
    int has_login_error;
    Rule *rules;
} Script;

/* Every handle struct begins with an int magic, so diags_of can check a handle's tag before
   touching any other field. */
enum { MAGIC_ENV = 0x4b454e56, MAGIC_DBC = 0x4b444243, MAGIC_STMT = 0x4b53544d };

typedef struct {
    int magic;
    DiagList diags;
} Env;

/* script_path is set by SQLConnect and later used by statements to name the ".sent" log. script is
   owned here: it is reloaded on each connect and freed with the handle. */
typedef struct {
    int magic;
    DiagList diags;
    Env *env;
    int connected;
    char script_path[1024];
    Script script;
} Dbc;

/* length is the buffer's capacity in bytes. indicator, if not NULL, receives the full text length,
   sizeof(SQLINTEGER) or SQL_NULL_DATA. */
typedef struct {
    SQLSMALLINT type;
    SQLPOINTER buffer;
    SQLLEN length;
    SQLLEN *indicator;
} Binding;

/* result borrows a rule from the connection's script, and next_row is the index of the row the
   next SQLFetch returns. */
typedef struct {
    int magic;
    DiagList diags;
    Dbc *dbc;
    const Rule *result; /* NULL: no open result */
    int next_row;
    Binding bindings[MAX_COLS + 1];
    /* SQLGetStmtAttr hands out the address of this field as the value of every descriptor
       attribute. */
    int descriptor_dummy;
} Stmt;

static void trace(const char *format, ...) {
    /* Tracing is on whenever the variable is set, whatever its value. */
    if (!getenv("KDR_TEST_ODBC_TRACE")) return;
    va_list args;
    va_start(args, format);
    fprintf(stderr, "kdrtestodbc: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
}

/* Returns a heap copy owned by the caller. A NULL text gives an empty string. SQL_NTS or any
   negative length means the text is NUL-terminated; otherwise exactly length bytes are taken, so
   "SELECT 1xyz" with length 8 gives "SELECT 1". */
static char *dup_text(const char *text, SQLINTEGER length) {
    if (!text) return strdup("");
    size_t n = (length == SQL_NTS || length < 0) ? strlen(text) : (size_t)length;
    char *copy = malloc(n + 1);
    memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

/* Most entry points call this first, so each call reports only its own records. */
static void diag_clear(DiagList *list) {
    for (int i = 0; i < list->count; ++i) free(list->items[i].message);
    list->count = 0;
    list->code = SQL_SUCCESS;
}

static void diag_add(DiagList *list, const char *state, SQLINTEGER native, const char *message) {
    /* From the ninth record on, records are dropped without notice. The state is cut to five
       characters, and the message is copied, so callers may pass stack buffers. */
    if (list->count >= MAX_DIAG) return;
    Diag *d = &list->items[list->count++];
    snprintf(d->state, sizeof d->state, "%s", state);
    d->native = native;
    d->message = strdup(message);
}

/* Replaces the target's records rather than appending. The statement gets its own copies, so
   clearing it never frees the rule's strings. */
static void diag_copy(DiagList *to, const DiagList *from) {
    diag_clear(to);
    for (int i = 0; i < from->count; ++i)
        diag_add(to, from->items[i].state, from->items[i].native, from->items[i].message);
}

/* Returns NULL for a null handle, a handle of another type, an unknown type or a zeroed magic.
   Every entry point turns that into SQL_INVALID_HANDLE. */
static DiagList *diags_of(SQLSMALLINT type, SQLHANDLE handle) {
    if (!handle) return NULL;
    switch (type) {
    case SQL_HANDLE_ENV: return ((Env *)handle)->magic == MAGIC_ENV ? &((Env *)handle)->diags : NULL;
    case SQL_HANDLE_DBC: return ((Dbc *)handle)->magic == MAGIC_DBC ? &((Dbc *)handle)->diags : NULL;
    case SQL_HANDLE_STMT: return ((Stmt *)handle)->magic == MAGIC_STMT ? &((Stmt *)handle)->diags : NULL;
    default: return NULL;
    }
}

/* ---- script ---- */

static void script_free(Script *s) {
    /* free(NULL) does nothing, so fields for absent lines need no check. */
    free(s->dbms); free(s->dbms_version); free(s->driver_name); free(s->driver_version);
    free(s->server); free(s->database); free(s->password); free(s->login_error.message);
    Rule *rule = s->rules;
    while (rule) {
        Rule *next = rule->next;
        for (int r = 0; r < rule->nrows; ++r) {
            for (int c = 0; c < rule->rows[r].ncols; ++c) free(rule->rows[r].cols[c]);
            free(rule->rows[r].cols);
        }
        free(rule->rows);
        diag_clear(&rule->diags);
        free(rule->sql);
        free(rule);
        rule = next;
    }
    /* Zeroing leaves an empty script, so a second script_free or a failed reload sees no rules and
       NULL texts. */
    memset(s, 0, sizeof *s);
}

/* "<SQLSTATE> <native> <message>" */
static void parse_diag(const char *value, char state[6], SQLINTEGER *native, const char **message) {
    /* Example: "HY000 50000 Boom" gives state "HY000", native 50000 and message "Boom". The state
       is always the first five characters. If no number follows, strtol gives 0 and leaves end at
       p, so the message starts there. message points into value, so callers copy it. */
    char *end = NULL;
    snprintf(state, 6, "%.5s", value);
    const char *p = value;
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    *native = (SQLINTEGER)strtol(p, &end, 10);
    p = end;
    while (*p == ' ') ++p;
    *message = p;
}

/* Example: "1\t\\N\tabc" gives three columns: "1", NULL and "abc". An empty value gives one empty
   column, and a trailing tab adds an empty last column. Only the exact two characters \N mean
   NULL. */
static Row parse_row(const char *value) {
    Row row = {0, NULL};
    const char *start = value;
    for (;;) {
        const char *tab = strchr(start, '\t');
        size_t n = tab ? (size_t)(tab - start) : strlen(start);
        /* The array grows by one pointer for each column found. */
        row.cols = realloc(row.cols, sizeof(char *) * (row.ncols + 1));
        row.cols[row.ncols++] = (n == 2 && strncmp(start, "\\N", 2) == 0) ? NULL : dup_text(start, (SQLINTEGER)n);
        if (!tab) break;
        start = tab + 1;
    }
    return row;
}

/* Returns 0 only when the file cannot be opened. Lines it does not understand are traced and
   skipped, never fatal. */
static int script_load(Script *s, const char *path) {
    memset(s, 0, sizeof *s);
    FILE *file = fopen(path, "r");
    if (!file) return 0;
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    /* tail always points at the last next pointer, so rules keep file order and find_rule meets
       them in that order. */
    Rule **tail = &s->rules;
    Rule *current = NULL;
    while ((length = getline(&line, &capacity, file)) >= 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
        if (length == 0 || line[0] == '#') continue;
        /* Splits at the first blank. A line without one is all key with an empty value, so "on"
           alone gives a rule for the empty statement. */
        char *space = strchr(line, ' ');
        const char *value = space ? space + 1 : "";
        if (space) *space = 0;
        const char *key = line;
        if (!strcmp(key, "dbms")) s->dbms = strdup(value);
        else if (!strcmp(key, "dbms_version")) s->dbms_version = strdup(value);
        else if (!strcmp(key, "driver_name")) s->driver_name = strdup(value);
        else if (!strcmp(key, "driver_version")) s->driver_version = strdup(value);
        else if (!strcmp(key, "server")) s->server = strdup(value);
        else if (!strcmp(key, "database")) s->database = strdup(value);
        else if (!strcmp(key, "password")) { free(s->password); s->password = strdup(value); s->has_password = 1; }
        else if (!strcmp(key, "login_error")) {
            const char *message;
            parse_diag(value, s->login_error.state, &s->login_error.native, &message);
            s->login_error.message = strdup(message);
            s->has_login_error = 1;
        } else if (!strcmp(key, "on")) {
            current = calloc(1, sizeof *current);
            current->sql = strcmp(value, "*") ? strdup(value) : NULL;
            *tail = current;
            tail = &current->next;
        } else if (current && !strcmp(key, "row")) {
            current->rows = realloc(current->rows, sizeof(Row) * (current->nrows + 1));
            current->rows[current->nrows++] = parse_row(value);
        } else if (current && (!strcmp(key, "error") || !strcmp(key, "info"))) {
            char state[6];
            SQLINTEGER native;
            const char *message;
            parse_diag(value, state, &native, &message);
            diag_add(&current->diags, state, native, message);
            /* Only "error" and "info" reach this branch, so the first letter tells them apart. */
            if (key[0] == 'e') current->failed = 1;
        } else {
            trace("script %s: line not understood: %s", path, key);
        }
    }
    free(line);
    fclose(file);
    return 1;
}

static void append_line(const char *path, const char *suffix, const char *text) {
    /* 1100 bytes holds the 1024-byte script path plus either suffix. */
    char name[1100];
    snprintf(name, sizeof name, "%s%s", path, suffix);
    /* The file is opened in append mode for each line, so a test can read or truncate it between
       calls. If it cannot be opened, nothing is logged and no error is raised. */
    FILE *file = fopen(name, "a");
    if (!file) return;
    for (const char *p = text; *p; ++p) {
        /* Each line feed is written as a backslash and "n", so every statement stays on one line
           of the log. */
        if (*p == '\n') fputs("\\n", file);
        else fputc(*p, file);
    }
    fputc('\n', file);
    fclose(file);
}

/* ---- handles ---- */

DRIVER_API SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE *out) {
    trace("SQLAllocHandle %d", type);
    /* *out is cleared before the type checks, so a failed allocation leaves a null handle. */
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HANDLE;
    if (type == SQL_HANDLE_ENV) {
        Env *env = calloc(1, sizeof *env);
        env->magic = MAGIC_ENV;
        *out = env;
        return SQL_SUCCESS;
    }
    if (type == SQL_HANDLE_DBC) {
        /* A connection needs a valid environment parent, and a statement below needs a valid
           connection. */
        if (!diags_of(SQL_HANDLE_ENV, parent)) return SQL_INVALID_HANDLE;
        Dbc *dbc = calloc(1, sizeof *dbc);
        dbc->magic = MAGIC_DBC;
        dbc->env = parent;
        *out = dbc;
        return SQL_SUCCESS;
    }
    if (type == SQL_HANDLE_STMT) {
        if (!diags_of(SQL_HANDLE_DBC, parent)) return SQL_INVALID_HANDLE;
        Stmt *stmt = calloc(1, sizeof *stmt);
        stmt->magic = MAGIC_STMT;
        stmt->dbc = parent;
        *out = stmt;
        return SQL_SUCCESS;
    }
    /* Handle types other than env, dbc and stmt are refused. */
    return SQL_ERROR;
}

DRIVER_API SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    trace("SQLFreeHandle %d", type);
    DiagList *diags = diags_of(type, handle);
    if (!diags) return SQL_INVALID_HANDLE;
    /* The records' messages are freed before the handle itself. A connection also frees its loaded
       script. */
    diag_clear(diags);
    if (type == SQL_HANDLE_DBC) script_free(&((Dbc *)handle)->script);
    ((Env *)handle)->magic = 0; /* every handle starts with its magic */
    free(handle);
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    (void)attribute; (void)value; (void)length;
    /* Any attribute is accepted and ignored. */
    return diags_of(SQL_HANDLE_ENV, env) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

DRIVER_API SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                                       SQLINTEGER *outLength) {
    (void)length;
    if (!diags_of(SQL_HANDLE_ENV, env)) return SQL_INVALID_HANDLE;
    /* Reports ODBC 3 for the version attribute and 0 for any other attribute, always as a
       SQLINTEGER. */
    if (value) *(SQLINTEGER *)value = attribute == SQL_ATTR_ODBC_VERSION ? SQL_OV_ODBC3 : 0;
    if (outLength) *outLength = sizeof(SQLINTEGER);
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    (void)attribute; (void)value; (void)length;
    return diags_of(SQL_HANDLE_DBC, dbc) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

DRIVER_API SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                                           SQLINTEGER *outLength) {
    (void)attribute; (void)length;
    if (!diags_of(SQL_HANDLE_DBC, dbc)) return SQL_INVALID_HANDLE;
    /* Every connection attribute reads back as 0. */
    if (value) *(SQLUINTEGER *)value = 0;
    if (outLength) *outLength = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    (void)attribute; (void)value; (void)length;
    /* Any statement attribute is accepted and ignored. */
    return diags_of(SQL_HANDLE_STMT, stmt) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

DRIVER_API SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                                        SQLINTEGER *outLength) {
    (void)length;
    Stmt *s = stmt;
    if (!diags_of(SQL_HANDLE_STMT, stmt)) return SQL_INVALID_HANDLE;
    /* With no output pointer, the call succeeds without writing anything. */
    if (!value) return SQL_SUCCESS;
    switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        *(SQLPOINTER *)value = &s->descriptor_dummy;
        if (outLength) *outLength = sizeof(SQLPOINTER);
        return SQL_SUCCESS;
    default:
        *(SQLULEN *)value = 0;
        if (outLength) *outLength = sizeof(SQLULEN);
        return SQL_SUCCESS;
    }
}

/* ---- connections ---- */

DRIVER_API SQLRETURN SQL_API SQLConnect(SQLHDBC handle, SQLCHAR *dsn, SQLSMALLINT dsnLength, SQLCHAR *user,
                                    SQLSMALLINT userLength, SQLCHAR *password, SQLSMALLINT passwordLength) {
    Dbc *dbc = handle;
    if (!diags_of(SQL_HANDLE_DBC, handle)) return SQL_INVALID_HANDLE;
    diag_clear(&dbc->diags);
    /* dup_text honours SQL_NTS and explicit lengths, so the comparisons below work on
       NUL-terminated copies. */
    char *dsnText = dup_text((const char *)dsn, dsnLength);
    char *userText = dup_text((const char *)user, userLength);
    char *passwordText = dup_text((const char *)password, passwordLength);
    SQLRETURN rc = SQL_SUCCESS;
    trace("SQLConnect %s user %s", dsnText, userText);

    /* The DSN's Script key is read from odbc.ini through odbcinst. The "" default leaves
       script_path empty when the key is missing, which is checked below. */
    SQLGetPrivateProfileString(dsnText, "Script", "", dbc->script_path, sizeof dbc->script_path, "odbc.ini");
    /* The previous connect's script is freed first, so every connect rereads the file and sees a
       test's latest edits. */
    script_free(&dbc->script);
    if (!dbc->script_path[0] || !script_load(&dbc->script, dbc->script_path)) {
        char message[1300];
        snprintf(message, sizeof message, "[KdrTest]No script for data source %s: '%s'", dsnText, dbc->script_path);
        diag_add(&dbc->diags, "08001", 0, message);
        rc = SQL_ERROR;
    } else {
        char line[600];
        /* The user is logged before the password check, so refused logins also appear in
           ".connects". */
        snprintf(line, sizeof line, "user=%s", userText);
        append_line(dbc->script_path, ".connects", line);
        /* The check runs only when the script has a "password" line, and the comparison is exact
           and case-sensitive. For example, with "password secret", connecting as sa with "Secret"
           fails with 28000 18456 "Login failed for user 'sa'." unless login_error overrides it. */
        if (dbc->script.has_password && strcmp(dbc->script.password, passwordText) != 0) {
            if (dbc->script.has_login_error) {
                diag_add(&dbc->diags, dbc->script.login_error.state, dbc->script.login_error.native,
                         dbc->script.login_error.message);
            } else {
                char message[700];
                snprintf(message, sizeof message, "Login failed for user '%s'.", userText);
                diag_add(&dbc->diags, "28000", 18456, message);
            }
            rc = SQL_ERROR;
        } else {
            dbc->connected = 1;
        }
    }
    free(dsnText);
    free(userText);
    free(passwordText);
    return rc;
}

DRIVER_API SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    Dbc *dbc = handle;
    if (!diags_of(SQL_HANDLE_DBC, handle)) return SQL_INVALID_HANDLE;
    diag_clear(&dbc->diags);
    /* The loaded script is kept, so SQLGetInfo still answers from it until the next connect or the
       free. */
    dbc->connected = 0;
    return SQL_SUCCESS;
}

static SQLRETURN put_text(const char *text, SQLPOINTER buffer, SQLLEN capacity, void *outLength, int lengthSize,
                          DiagList *diags) {
    /* Writes the full length of text to outLength, not the copied length, so callers learn the
       size they need. lengthSize picks the width: 2 for SQLSMALLINT, 4 for SQLINTEGER, anything
       else for SQLLEN. A NULL text counts as empty. */
    if (!text) text = "";
    SQLLEN n = (SQLLEN)strlen(text);
    if (outLength) {
        if (lengthSize == 2) *(SQLSMALLINT *)outLength = (SQLSMALLINT)n;
        else if (lengthSize == 4) *(SQLINTEGER *)outLength = (SQLINTEGER)n;
        else *(SQLLEN *)outLength = n;
    }
    /* With no buffer or no capacity, only the length is reported. Non-empty text still yields
       SQL_SUCCESS_WITH_INFO, but no 01004 record is added. */
    if (!buffer || capacity <= 0) return n > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    /* One byte is kept for the terminator, so text exactly as long as the capacity loses its last
       character. For example, "Microsoft SQL Server" (20 characters) into 10 bytes gives
       "Microsoft", a length of 20 and 01004. */
    SQLLEN copy = n < capacity ? n : capacity - 1;
    memcpy(buffer, text, (size_t)copy);
    ((char *)buffer)[copy] = 0;
    if (copy < n) {
        diag_add(diags, "01004", 0, "[KdrTest]String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLGetInfo(SQLHDBC handle, SQLUSMALLINT item, SQLPOINTER value, SQLSMALLINT capacity,
                                    SQLSMALLINT *outLength) {
    Dbc *dbc = handle;
    if (!diags_of(SQL_HANDLE_DBC, handle)) return SQL_INVALID_HANDLE;
    diag_clear(&dbc->diags);
    trace("SQLGetInfo %u", item);
    /* Answers come from the last loaded script; absent lines answer with empty text. */
    const Script *s = &dbc->script;
    const char *text;
    switch (item) {
    case SQL_DRIVER_NAME: text = s->driver_name; break;
    case SQL_DRIVER_VER: text = s->driver_version; break;
    case SQL_SERVER_NAME: text = s->server; break;
    case SQL_DATABASE_NAME: text = s->database; break;
    case SQL_DBMS_NAME: text = s->dbms; break;
    case SQL_DBMS_VER: text = s->dbms_version; break;
    /* Fixed answers that do not depend on the script. */
    case SQL_DRIVER_ODBC_VER: text = "03.00"; break;
    case SQL_DATA_SOURCE_NAME: text = ""; break;
    default:
        /* Any other information type fails with HY096. */
        diag_add(&dbc->diags, "HY096", 0, "[KdrTest]Information type out of range");
        return SQL_ERROR;
    }
    /* SQLGetInfo reports lengths as SQLSMALLINT, hence width 2. */
    return put_text(text, value, capacity, outLength, 2, &dbc->diags);
}

DRIVER_API SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
    (void)type; (void)handle; (void)completion;
    /* Returns success for any handle without checking it. */
    return SQL_SUCCESS;
}

/* ---- statements ---- */

static void close_cursor(Stmt *stmt) {
    /* Only the result is forgotten; bindings stay for the next execution. */
    stmt->result = NULL;
    stmt->next_row = 0;
}

/* An exact text match wins wherever it stands; otherwise the first "on *" is used. Matching is
   byte for byte, including case and blanks. For example, with "on *" followed by "on SELECT 1",
   "SELECT 1" gets the second rule and "SELECT 2" the first. */
static const Rule *find_rule(const Script *script, const char *sql) {
    const Rule *any = NULL;
    for (const Rule *rule = script->rules; rule; rule = rule->next) {
        if (!rule->sql) {
            if (!any) any = rule;
        } else if (!strcmp(rule->sql, sql)) {
            return rule;
        }
    }
    return any;
}

DRIVER_API SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER length) {
    Stmt *stmt = handle;
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    diag_clear(&stmt->diags);
    /* The cursor is closed first, so a failed execution leaves no open result and SQLFetch then
       gives 24000. */
    close_cursor(stmt);
    char *sql = dup_text((const char *)text, length);
    trace("SQLExecDirect %s", sql);
    /* The statement is logged before matching, so unanswered statements also appear in ".sent". */
    append_line(stmt->dbc->script_path, ".sent", sql);
    const Rule *rule = find_rule(&stmt->dbc->script, sql);
    SQLRETURN rc;
    if (!rule) {
        char message[4200];
        /* The echoed statement is capped at 4000 characters so the message fits its 4200-byte
           buffer. */
        snprintf(message, sizeof message, "[KdrTest]No scripted answer: %.4000s", sql);
        diag_add(&stmt->diags, "42S02", 208, message);
        rc = SQL_ERROR;
    } else {
        /* The statement gets copies of all the rule's records, including "info" ones. On "error",
           result stays NULL. */
        diag_copy(&stmt->diags, &rule->diags);
        if (rule->failed) {
            rc = SQL_ERROR;
        } else {
            stmt->result = rule;
            /* Any record on a successful rule means "info" lines were given, so the call returns
               SQL_SUCCESS_WITH_INFO. */
            rc = rule->diags.count ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
        }
    }
    free(sql);
    return rc;
}

DRIVER_API SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT *count) {
    Stmt *stmt = handle;
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    /* The column count comes from the first row only, so an "on" without rows reports 0 columns. */
    if (count) *count = (stmt->result && stmt->result->nrows) ? (SQLSMALLINT)stmt->result->rows[0].ncols : 0;
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN *count) {
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    /* The row count is always reported as unknown (-1). */
    if (count) *count = -1;
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER buffer,
                                    SQLLEN length, SQLLEN *indicator) {
    Stmt *stmt = handle;
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    diag_clear(&stmt->diags);
    /* Column 0, the bookmark, and columns past 32 fail with 07009. */
    if (column < 1 || column > MAX_COLS) {
        diag_add(&stmt->diags, "07009", 0, "[KdrTest]Invalid descriptor index");
        return SQL_ERROR;
    }
    /* A NULL buffer is accepted with any type. Since SQLFetch skips bindings without a buffer,
       that unbinds the column. */
    if (buffer && type != SQL_C_CHAR && type != SQL_C_LONG && type != SQL_C_SLONG && type != SQL_C_DEFAULT) {
        diag_add(&stmt->diags, "HY003", 0, "[KdrTest]Program type out of range");
        return SQL_ERROR;
    }
    Binding *b = &stmt->bindings[column];
    /* SQL_C_DEFAULT is stored as text, so SQLFetch treats it as SQL_C_CHAR. */
    b->type = type == SQL_C_DEFAULT ? SQL_C_CHAR : type;
    b->buffer = buffer;
    b->length = length;
    b->indicator = indicator;
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
    Stmt *stmt = handle;
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    diag_clear(&stmt->diags);
    /* Fetching with no open result (never executed, failed or closed) fails with 24000. */
    if (!stmt->result) {
        diag_add(&stmt->diags, "24000", 0, "[KdrTest]Invalid cursor state");
        return SQL_ERROR;
    }
    /* Past the last row, every fetch returns SQL_NO_DATA; an "on" without rows does so on the
       first fetch. */
    if (stmt->next_row >= stmt->result->nrows) return SQL_NO_DATA;
    const Row *row = &stmt->result->rows[stmt->next_row++];
    SQLRETURN rc = SQL_SUCCESS;
    for (int c = 1; c <= MAX_COLS; ++c) {
        Binding *b = &stmt->bindings[c];
        if (!b->buffer) continue;
        /* Bound columns beyond the row's own count are treated as NULL. For a NULL, only the
           indicator is written and the buffer is left as it was. */
        const char *value = c <= row->ncols ? row->cols[c - 1] : NULL;
        if (!value) {
            if (b->indicator) *b->indicator = SQL_NULL_DATA;
            continue;
        }
        if (b->type == SQL_C_CHAR) {
            /* Width 8 makes put_text write a full SQLLEN indicator. One truncated column turns the
               whole fetch into SQL_SUCCESS_WITH_INFO while the other columns are still filled. */
            if (put_text(value, b->buffer, b->length, b->indicator, 8, &stmt->diags) != SQL_SUCCESS)
                rc = SQL_SUCCESS_WITH_INFO;
        } else {
            *(SQLINTEGER *)b->buffer = (SQLINTEGER)strtol(value, NULL, 10);
            if (b->indicator) *b->indicator = sizeof(SQLINTEGER);
        }
    }
    return rc;
}

DRIVER_API SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    Stmt *stmt = handle;
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    /* SQL_DROP frees the whole statement handle. Other options such as SQL_RESET_PARAMS fall
       through and only return success. */
    if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
    if (option == SQL_CLOSE) close_cursor(stmt);
    /* Zeroing clears every buffer pointer, so SQLFetch then fills no column. */
    if (option == SQL_UNBIND) memset(stmt->bindings, 0, sizeof stmt->bindings);
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
    Stmt *stmt = handle;
    if (!diags_of(SQL_HANDLE_STMT, handle)) return SQL_INVALID_HANDLE;
    /* Succeeds even when no cursor is open. */
    close_cursor(stmt);
    return SQL_SUCCESS;
}

DRIVER_API SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
    /* Only checks the handle; nothing runs asynchronously, so there is nothing to cancel. */
    return diags_of(SQL_HANDLE_STMT, handle) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

/* ---- diagnostics ---- */

DRIVER_API SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *state,
                                       SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT capacity,
                                       SQLSMALLINT *outLength) {
    DiagList *diags = diags_of(type, handle);
    if (!diags) return SQL_INVALID_HANDLE;
    /* Records are numbered from 1. Number 0 or below is an error, and numbers past the count give
       SQL_NO_DATA. */
    if (record < 1) return SQL_ERROR;
    if (record > diags->count) return SQL_NO_DATA;
    const Diag *d = &diags->items[record - 1];
    /* All six bytes are copied, the terminator included, so the caller's state buffer must hold
       six bytes. */
    if (state) memcpy(state, d->state, 6);
    if (native) *native = d->native;
    /* A throwaway list takes any 01004 from truncating the message, so the handle's own records
       are not changed while they are being read; it is freed right after. */
    DiagList ignored = {0};
    SQLRETURN rc = put_text(d->message, message, capacity, outLength, 2, &ignored);
    diag_clear(&ignored);
    return rc;
}

DRIVER_API SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                         SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT capacity,
                                         SQLSMALLINT *outLength) {
    DiagList *diags = diags_of(type, handle);
    if (!diags) return SQL_INVALID_HANDLE;
    DiagList ignored = {0};
    /* Record 0 holds the header fields. Any other header field fails with SQL_ERROR. */
    if (record == 0) {
        if (field == SQL_DIAG_NUMBER) { if (value) *(SQLINTEGER *)value = diags->count; return SQL_SUCCESS; }
        if (field == SQL_DIAG_RETURNCODE) { if (value) *(SQLRETURN *)value = diags->code; return SQL_SUCCESS; }
        if (field == SQL_DIAG_CURSOR_ROW_COUNT || field == SQL_DIAG_ROW_COUNT) {
            if (value) *(SQLLEN *)value = 0;
            return SQL_SUCCESS;
        }
        if (field == SQL_DIAG_DYNAMIC_FUNCTION) return put_text("", value, capacity, outLength, 2, &ignored);
        if (field == SQL_DIAG_DYNAMIC_FUNCTION_CODE) { if (value) *(SQLINTEGER *)value = 0; return SQL_SUCCESS; }
        return SQL_ERROR;
    }
    /* Status records are numbered from 1, and numbers past the count give SQL_NO_DATA. */
    if (record > diags->count) return SQL_NO_DATA;
    const Diag *d = &diags->items[record - 1];
    SQLRETURN rc = SQL_SUCCESS;
    switch (field) {
    case SQL_DIAG_SQLSTATE: rc = put_text(d->state, value, capacity, outLength, 2, &ignored); break;
    case SQL_DIAG_NATIVE: if (value) *(SQLINTEGER *)value = d->native; break;
    case SQL_DIAG_MESSAGE_TEXT: rc = put_text(d->message, value, capacity, outLength, 2, &ignored); break;
    case SQL_DIAG_CLASS_ORIGIN:
    /* Both origin fields give the fixed text "ODBC 3.0". */
    case SQL_DIAG_SUBCLASS_ORIGIN: rc = put_text("ODBC 3.0", value, capacity, outLength, 2, &ignored); break;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: rc = put_text("", value, capacity, outLength, 2, &ignored); break;
    /* No record refers to a row or column, so both fields report that none applies. */
    case SQL_DIAG_ROW_NUMBER: if (value) *(SQLLEN *)value = SQL_NO_ROW_NUMBER; break;
    case SQL_DIAG_COLUMN_NUMBER: if (value) *(SQLINTEGER *)value = SQL_NO_COLUMN_NUMBER; break;
    default: rc = SQL_ERROR;
    }
    /* Frees any truncation record put_text added to the throwaway list. */
    diag_clear(&ignored);
    return rc;
}
