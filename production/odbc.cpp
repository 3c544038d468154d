// A thin layer over ODBC. See odbc.h.

#include "odbc.h"

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>

// Text crosses the API as UTF-8 on Linux (unixODBC and the driver take the
// bytes as they are, the database's client encoding being UTF-8) and as
// UTF-16 through the "W" calls on Windows, whose "A" calls would read the
// bytes in the ANSI code page.

namespace odbc {

namespace {

// Every diagnostic record of Handle, joined.
TDiag DiagOf(SQLSMALLINT Type, SQLHANDLE Handle, const char *Fallback)
{
    TDiag D;
    for (SQLSMALLINT i = 1; Handle; ++i) {
        SQLINTEGER Native = 0;
        SQLSMALLINT Len = 0;
#ifdef _WIN32
        SQLWCHAR WState[6] = {};
        SQLWCHAR WText[1024] = {};
        const SQLRETURN R = SQLGetDiagRecW(Type, Handle, i, WState, &Native, WText, SQLSMALLINT(std::size(WText)), &Len);
        if (!SQL_SUCCEEDED(R))
            break;
        const std::string StateText = Utf8(reinterpret_cast<const wchar_t *>(WState));
        const char *State = StateText.c_str();
        std::string Line = Utf8(reinterpret_cast<const wchar_t *>(WText));
#else
        SQLCHAR StateBuf[6] = {};
        SQLCHAR Text[1024] = {};
        const SQLRETURN R = SQLGetDiagRec(Type, Handle, i, StateBuf, &Native, Text, SQLSMALLINT(sizeof Text), &Len);
        if (!SQL_SUCCEEDED(R))
            break;
        const char *State = reinterpret_cast<const char *>(StateBuf);
        std::string Line = reinterpret_cast<const char *>(Text);
#endif
        if (D.State.empty())
            D.State = State;
        while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r' || Line.back() == ' '))
            Line.pop_back();
        // One line: a driver's message may span several.
        for (char &c : Line)
            if (c == '\n' || c == '\r')
                c = ' ';
        D.Message += (D.Message.empty() ? "" : "; ") + Line + " (" + State + ")";
    }
    if (D.Message.empty())
        D.Message = Fallback;
    return D;
}

// A statement handle freed on every path.
struct TStmt {
    SQLHSTMT H = SQL_NULL_HSTMT;
    ~TStmt()
    {
        if (H)
            SQLFreeHandle(SQL_HANDLE_STMT, H);
    }
};

// Reads column Col of the current row as text or a whole number.
bool ReadColumn(SQLHSTMT H, SQLUSMALLINT Col, SQLSMALLINT Type, TValue &Out)
{
    const bool Whole = Type == SQL_INTEGER || Type == SQL_SMALLINT || Type == SQL_BIGINT || Type == SQL_TINYINT;
    SQLLEN Ind = 0;
    if (Whole) {
        SQLBIGINT V = 0;
        if (!SQL_SUCCEEDED(SQLGetData(H, Col, SQL_C_SBIGINT, &V, sizeof V, &Ind)))
            return false;
        Out = Ind == SQL_NULL_DATA ? TValue::Null() : TValue::Of(int64_t(V));
        return true;
    }
    // Text in pieces: SQLGetData returns SQL_SUCCESS_WITH_INFO while more is left.
#ifdef _WIN32
    std::wstring Text;
    wchar_t Buf[2048];
    constexpr SQLSMALLINT CType = SQL_C_WCHAR;
#else
    std::string Text;
    char Buf[4096];
    constexpr SQLSMALLINT CType = SQL_C_CHAR;
#endif
    for (;;) {
        const SQLRETURN R = SQLGetData(H, Col, CType, Buf, sizeof Buf, &Ind);
        if (R == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(R))
            return false;
        if (Ind == SQL_NULL_DATA) {
            Out = TValue::Null();
            return true;
        }
        // Ind counts bytes; the buffer keeps room for the terminating zero.
        const size_t Got = (Ind == SQL_NO_TOTAL || Ind >= SQLLEN(sizeof Buf)) ? std::size(Buf) - 1
                                                                             : size_t(Ind) / sizeof Buf[0];
        Text.append(Buf, Got);
        if (R == SQL_SUCCESS)
            break;
    }
#ifdef _WIN32
    Out = TValue::Of(Utf8(Text));
#else
    Out = TValue::Of(std::move(Text));
#endif
    return true;
}

}  // namespace

TConnection::TConnection()
{
    SQLHENV Env = SQL_NULL_HENV;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env))) {
        SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        FEnv = Env;
    }
}

TConnection::~TConnection()
{
    Disconnect();
    if (FEnv)
        SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(FEnv));
}

bool TConnection::Connect(const std::string &ConnectionString, unsigned TimeoutS, TDiag &Diag)
{
    Disconnect();
    if (!FEnv) {
        Diag = {"HY001", "the ODBC driver manager cannot be set up"};
        return false;
    }
    SQLHDBC Dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, static_cast<SQLHENV>(FEnv), &Dbc))) {
        Diag = DiagOf(SQL_HANDLE_ENV, static_cast<SQLHENV>(FEnv), "no ODBC connection handle");
        return false;
    }
    SQLSetConnectAttr(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(TimeoutS)), 0);
    SQLSetConnectAttr(Dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(TimeoutS)), 0);
    SQLSMALLINT OutLen = 0;
#ifdef _WIN32
    std::wstring In = Utf16(ConnectionString);
    SQLWCHAR OutText[1024];
    const SQLRETURN R = SQLDriverConnectW(Dbc, nullptr, reinterpret_cast<SQLWCHAR *>(In.data()), SQL_NTS, OutText,
                                          SQLSMALLINT(std::size(OutText)), &OutLen, SQL_DRIVER_NOPROMPT);
#else
    std::string In = ConnectionString;
    SQLCHAR OutText[1024];
    const SQLRETURN R = SQLDriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR *>(In.data()), SQL_NTS, OutText,
                                         SQLSMALLINT(sizeof OutText), &OutLen, SQL_DRIVER_NOPROMPT);
#endif
    // The completed string may hold the password: it is wiped, never kept.
    std::memset(OutText, 0, sizeof OutText);
    std::fill(In.begin(), In.end(), decltype(In)::value_type(0));
    if (!SQL_SUCCEEDED(R)) {
        Diag = DiagOf(SQL_HANDLE_DBC, Dbc, "the connection failed");
        SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
        return false;
    }
    FDbc = Dbc;
    FConnected = true;
    return true;
}

void TConnection::Disconnect()
{
    if (!FDbc)
        return;
    if (FConnected)
        SQLDisconnect(static_cast<SQLHDBC>(FDbc));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(FDbc));
    FDbc = nullptr;
    FConnected = false;
}

bool TConnection::Begin(TDiag &Diag)
{
    if (!FConnected) {
        Diag = {"08003", "not connected"};
        return false;
    }
    const SQLRETURN R = SQLSetConnectAttr(static_cast<SQLHDBC>(FDbc), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_AUTOCOMMIT_OFF)), 0);
    if (!SQL_SUCCEEDED(R)) {
        Diag = DiagOf(SQL_HANDLE_DBC, FDbc, "a transaction cannot be begun");
        return false;
    }
    return true;
}

bool TConnection::Commit(TDiag &Diag)
{
    const SQLRETURN R = SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(FDbc), SQL_COMMIT);
    if (!SQL_SUCCEEDED(R)) {
        Diag = DiagOf(SQL_HANDLE_DBC, FDbc, "the transaction cannot be committed");
        Rollback();
        return false;
    }
    SQLSetConnectAttr(static_cast<SQLHDBC>(FDbc), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_AUTOCOMMIT_ON)), 0);
    return true;
}

void TConnection::Rollback()
{
    if (!FConnected)
        return;
    SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(FDbc), SQL_ROLLBACK);
    SQLSetConnectAttr(static_cast<SQLHDBC>(FDbc), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_AUTOCOMMIT_ON)), 0);
}

bool TConnection::Execute(const std::string &Sql, const std::vector<TValue> &Params, TDiag &Diag,
                          std::vector<TRow> *Rows, int64_t *Affected)
{
    if (!FConnected) {
        Diag = {"08003", "not connected"};
        return false;
    }
    TStmt S;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(FDbc), &S.H))) {
        Diag = DiagOf(SQL_HANDLE_DBC, FDbc, "no statement handle");
        return false;
    }
    auto Fail = [&](const char *Fallback) {
        Diag = DiagOf(SQL_HANDLE_STMT, S.H, Fallback);
        return false;
    };
#ifdef _WIN32
    std::wstring Text = Utf16(Sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(S.H, reinterpret_cast<SQLWCHAR *>(Text.data()), SQL_NTS)))
        return Fail("the statement cannot be prepared");
    // Each text parameter as UTF-16, alive until SQLExecute returns.
    std::vector<std::wstring> Wide(Params.size());
#else
    std::string Text = Sql;
    if (!SQL_SUCCEEDED(SQLPrepare(S.H, reinterpret_cast<SQLCHAR *>(Text.data()), SQL_NTS)))
        return Fail("the statement cannot be prepared");
#endif
    // The bound values live in Params and in these until SQLExecute returns.
    std::vector<SQLLEN> Ind(Params.size());
    std::vector<int64_t> Ints(Params.size());
    std::vector<double> Reals(Params.size());
    for (size_t i = 0; i < Params.size(); ++i) {
        const TValue &P = Params[i];
        const SQLUSMALLINT No = SQLUSMALLINT(i + 1);
        SQLRETURN R = SQL_SUCCESS;
        switch (P.Kind) {
        case TValue::TKind::Int:
            Ints[i] = P.Int;
            Ind[i] = 0;
            R = SQLBindParameter(S.H, No, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &Ints[i], 0, &Ind[i]);
            break;
        case TValue::TKind::Real:
            Reals[i] = P.Real;
            Ind[i] = 0;
            R = SQLBindParameter(S.H, No, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &Reals[i], 0, &Ind[i]);
            break;
        case TValue::TKind::Text:
#ifdef _WIN32
            Wide[i] = Utf16(P.Text);
            Ind[i] = SQLLEN(Wide[i].size() * sizeof(wchar_t));
            R = SQLBindParameter(S.H, No, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                 Wide[i].empty() ? 1 : Wide[i].size(), 0, Wide[i].data(), Ind[i], &Ind[i]);
#else
            Ind[i] = SQLLEN(P.Text.size());
            R = SQLBindParameter(S.H, No, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                 P.Text.empty() ? 1 : P.Text.size(), 0,
                                 const_cast<char *>(P.Text.data()), SQLLEN(P.Text.size()), &Ind[i]);
#endif
            break;
        case TValue::TKind::Null:
            Ind[i] = SQL_NULL_DATA;
            R = SQLBindParameter(S.H, No, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &Ind[i]);
            break;
        }
        if (!SQL_SUCCEEDED(R))
            return Fail("a parameter cannot be bound");
    }
    const SQLRETURN R = SQLExecute(S.H);
    if (!SQL_SUCCEEDED(R) && R != SQL_NO_DATA)
        return Fail("the statement failed");
    if (Affected) {
        SQLLEN n = 0;
        SQLRowCount(S.H, &n);
        *Affected = int64_t(n);
    }
    if (!Rows)
        return true;
    SQLSMALLINT Cols = 0;
    SQLNumResultCols(S.H, &Cols);
    std::vector<SQLSMALLINT> Types(size_t(Cols), SQL_VARCHAR);
    for (SQLSMALLINT c = 1; c <= Cols; ++c) {
        SQLCHAR Name[256];
        SQLSMALLINT NameLen = 0, Digits = 0, Nullable = 0;
        SQLULEN Size = 0;
        SQLDescribeCol(S.H, SQLUSMALLINT(c), Name, sizeof Name, &NameLen, &Types[size_t(c - 1)], &Size, &Digits,
                       &Nullable);
    }
    for (;;) {
        const SQLRETURN F = SQLFetch(S.H);
        if (F == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(F))
            return Fail("a row cannot be fetched");
        TRow Row(static_cast<size_t>(Cols));
        for (SQLSMALLINT c = 1; c <= Cols; ++c)
            if (!ReadColumn(S.H, SQLUSMALLINT(c), Types[size_t(c - 1)], Row[size_t(c - 1)]))
                return Fail("a column cannot be read");
        Rows->push_back(std::move(Row));
    }
    return true;
}

}  // namespace odbc
