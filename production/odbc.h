#pragma once
// A thin layer over ODBC (unixODBC on Linux, the system's odbc32 on
// Windows): an environment, a connection and its statements, each freed by
// its destructor. Statements are always prepared and take their values as
// bound parameters (SQLBindParameter): no SQL text is ever made of input.
//
// Every failure leaves the driver's diagnostics (SQLGetDiagRec: the SQLSTATE
// and the message of each record) in one line, for the caller's message.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace odbc {

// One value of a row or a parameter: null, a whole number, a real number or
// text (UTF-8).
struct TValue {
    enum class TKind { Null, Int, Real, Text } Kind = TKind::Null;
    int64_t Int = 0;
    double Real = 0;
    std::string Text;
    static TValue Of(int64_t V) { TValue R; R.Kind = TKind::Int; R.Int = V; return R; }
    static TValue Of(double V) { TValue R; R.Kind = TKind::Real; R.Real = V; return R; }
    static TValue Of(std::string V) { TValue R; R.Kind = TKind::Text; R.Text = std::move(V); return R; }
    static TValue Of(const char *V) { return Of(std::string(V)); }
    static TValue Null() { return {}; }
    bool IsNull() const { return Kind == TKind::Null; }
};

using TRow = std::vector<TValue>;

// What a failed call left: the first diagnostic record's SQLSTATE and every
// record's message.
struct TDiag {
    std::string State;     // "08001", "28P01", "23505", ...
    std::string Message;   // "[unixODBC]... (08001)"; the records joined by "; "
    // A unique key or other constraint refused the row (SQLSTATE class 23).
    bool Constraint() const { return State.rfind("23", 0) == 0; }
    // The link to the server failed or was never made (class 08, or the
    // driver's "communication link failure" 08S01).
    bool Connection() const { return State.rfind("08", 0) == 0; }
};

class TConnection
{
public:
    TConnection();
    ~TConnection();
    TConnection(const TConnection &) = delete;
    TConnection &operator=(const TConnection &) = delete;

    // Connects with a complete connection string (SQLDriverConnect, no
    // prompt), waiting at most TimeoutS seconds for the login. False with
    // Diag; the connection string itself is never part of Diag.
    bool Connect(const std::string &ConnectionString, unsigned TimeoutS, TDiag &Diag);
    bool Connected() const { return FConnected; }
    void Disconnect();

    // Transactions: Begin turns auto-commit off, Commit and Rollback end the
    // transaction and turn it on again. Every statement outside Begin..Commit
    // commits on its own.
    bool Begin(TDiag &Diag);
    bool Commit(TDiag &Diag);
    void Rollback();

    // Runs Sql (one statement, "?" for each parameter) with Params bound in
    // order. Rows, when given, receives every row of a result set (each
    // column as text, integer or null as the driver reports its type);
    // Affected, when given, the number of rows changed. False with Diag.
    bool Execute(const std::string &Sql, const std::vector<TValue> &Params, TDiag &Diag,
                 std::vector<TRow> *Rows = nullptr, int64_t *Affected = nullptr);

private:
    void *FEnv = nullptr;   // SQLHENV
    void *FDbc = nullptr;   // SQLHDBC
    bool FConnected = false;
};

}  // namespace odbc
