/*
 * Turns a condition text into a tree of nodes and evaluates that tree against values the caller
 * supplies. Expression::Parse runs a recursive-descent Parser whose levels call one another from
 * the loosest binding to the tightest: OR, AND, factor, comparison. Names met on the way go into
 * the Expression's identifier list, and operands keep just their index. Evaluate walks the
 * finished tree with an Evaluator, which asks the lookup for the values behind an index. Parse
 * hands out an Expression only when it has a root, so Evaluate uses the root without checking it.
 */
#include "plant/expression.h"

#include <cwctype>
#include <optional>

#include "plant/text.h"

namespace MemRuntime::internal {

namespace {

// Counted in wide characters, not bytes; Parse compares it before a Parser is created.
constexpr size_t kMaxExpressionLength = 64 * 1024;
// Depth grows with NOT and with parentheses, not with the length of an AND or OR chain.
// ParseFactor accepts 0 to 64, so an operand inside 64 parentheses parses and one inside 65 does
// not.
constexpr int kMaxDepth = 64;

enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Like, NotLike };

// Holds either a name or a constant: `index` has a meaning only while `identifier` is true,
// `literal` only while it is false.
struct Operand {
    bool identifier = false;
    size_t index = 0;  // into the identifier list
    Value literal;
};

// No result means "compare as text". Text counts as a number with an optional sign, digits and one
// optional point, without blanks or an exponent. "-2.5" sets the sign flag, collects 2, adds 5 *
// 0.1 and returns -2.5.
std::optional<long double> NumberOf(const Value& v)
{
    switch (v.type) {
        case ValueType::Empty:
            return std::nullopt;
        case ValueType::Bool:
        case ValueType::UInt8:
        case ValueType::UInt32:
        case ValueType::UInt64:
        case ValueType::Time:
            return static_cast<long double>(v.bits);
        case ValueType::Int32:
            // The bits are read as signed here, so a negative number held sign-extended stays
            // below zero instead of becoming a huge positive one.
            return static_cast<long double>(static_cast<int64_t>(v.bits));
        case ValueType::String: {
            const std::wstring& s = v.text;
            if (s.empty() || s.size() > 64) {
                return std::nullopt;
            }
            size_t i = 0;
            bool negative = false;
            if (s[0] == L'-' || s[0] == L'+') {
                negative = s[0] == L'-';
                ++i;
            }
            long double value = 0;
            bool digits = false;
            while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
                value = value * 10 + (s[i] - L'0');
                digits = true;
                ++i;
            }
            if (i < s.size() && s[i] == L'.') {
                ++i;
                long double scale = 0.1L;
                while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
                    value += (s[i] - L'0') * scale;
                    scale /= 10;
                    digits = true;
                    ++i;
                }
            }
            // Both conditions are needed: "-" and "." have no digit, and "12a" stops before its
            // end. "5." and ".5" pass.
            if (!digits || i != s.size()) {
                return std::nullopt;
            }
            return negative ? -value : value;
        }
    }
    return std::nullopt;
}

// Text is judged by being non-empty, not by what it says, so the text "false" is true here.
bool Truthy(const Value& v)
{
    switch (v.type) {
        case ValueType::Empty:
            return false;
        case ValueType::String:
            return !v.text.empty();
        default:
            return v.bits != 0;
    }
}

bool CompareValues(const Value& a, Op op, const Value& b)
{
    // Comes before the operator is looked at, so even <> and NOT LIKE fail on a missing value. A
    // NOT in front of the comparison still turns that false into true.
    if (a.type == ValueType::Empty || b.type == ValueType::Empty) {
        return false;
    }
    if (op == Op::Like || op == Op::NotLike) {
        // The pattern is the right operand but the first argument. LIKE is handled before the
        // numeric branch, so digits are matched as text.
        const bool m = Glob(ValueText(b), ValueText(a), true);
        return op == Op::Like ? m : !m;
    }
    int c;
    const auto x = NumberOf(a);
    const auto y = NumberOf(b);
    // Both sides must read as numbers. "10" against "9" is decided by value and gives 1; "10"
    // against "9a" is decided as text.
    if (x && y) {
        c = *x < *y ? -1 : (*x > *y ? 1 : 0);
    } else {
        c = CompareNoCase(ValueText(a), ValueText(b));
    }
    switch (op) {
        case Op::Eq:
            return c == 0;
        case Op::Ne:
            return c != 0;
        case Op::Lt:
            return c < 0;
        case Op::Le:
            return c <= 0;
        case Op::Gt:
            return c > 0;
        case Op::Ge:
            return c >= 0;
        default:
            return false;
    }
}

}  // namespace

// Or and And use both children, Not uses `left` alone, Compare uses `a`, `op` and `b`, and Truth
// uses `a` alone. Eval relies on this and does not check the pointers.
struct Expression::Node {
    enum class Kind { Or, And, Not, Compare, Truth } kind;
    std::unique_ptr<Node> left, right;
    Op op = Op::Eq;
    Operand a, b;
};

// Has to stand after the definition of Node: the header only declares that type, and unique_ptr
// cannot delete an incomplete one.
Expression::~Expression() = default;

// Good for one text: position and first error are members that are never reset. It holds a view of
// the text and a reference to the Expression, so both must outlive it. A level that fails records
// the reason with Fail and returns null, and the levels above just pass the null on.
class Parser {
public:
    Parser(std::wstring_view text, Expression& e) : m_s(text), m_e(e) {}

    std::unique_ptr<Expression::Node> ParseAll(std::wstring* error)
    {
        auto node = ParseOr(0);
        SkipBlanks();
        // A valid beginning is not enough. In "a = 1 b" the tree is complete after the 1, but the
        // b is left over and reported at position 7, counted from 1.
        if (node && m_pos != m_s.size()) {
            Fail(L"unexpected text");
        }
        // The message decides, not the node, because with leftover text the node is still set.
        if (!m_error.empty()) {
            if (error) {
                *error = m_error + L" at position " + std::to_wstring(m_errorPos + 1);
            }
            return nullptr;
        }
        return node;
    }

private:
    using NodePtr = std::unique_ptr<Expression::Node>;

    void Fail(const wchar_t* what)
    {
        // Keeps the first error, so its position stays at the place where parsing stopped.
        if (m_error.empty()) {
            m_error = what;
            m_errorPos = m_pos;
        }
    }
    void SkipBlanks()
    {
        while (m_pos < m_s.size() && std::iswspace(static_cast<wint_t>(m_s[m_pos]))) {
            ++m_pos;
        }
    }
    // The dot belongs to a word, so "Node.Prop" is one identifier. Everything above ASCII counts
    // too, which lets names with such letters stand without brackets.
    static bool WordChar(wchar_t c)
    {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               c == L'_' || c == L'.' || c > 0x7F;
    }
    // True (and consumed) when the next word is `kw`.
    bool Keyword(const wchar_t* kw)
    {
        SkipBlanks();
        const std::wstring_view k(kw);
        if (m_s.size() - m_pos < k.size()) {
            return false;
        }
        if (!EqualsNoCase(m_s.substr(m_pos, k.size()), k)) {
            return false;
        }
        // Refuses a keyword that is only the start of a longer word: "ORDER" is not OR, while
        // "OR(" is.
        if (m_pos + k.size() < m_s.size() && WordChar(m_s[m_pos + k.size()])) {
            return false;
        }
        m_pos += k.size();
        return true;
    }
    bool Char(wchar_t c)
    {
        SkipBlanks();
        if (m_pos < m_s.size() && m_s[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Also builds the one-sided Not, with `r` null.
    NodePtr Binary(Expression::Node::Kind kind, NodePtr l, NodePtr r)
    {
        auto n = std::make_unique<Expression::Node>();
        n->kind = kind;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    // Each side is a whole AND chain, so "a OR b AND c" becomes Or(a, And(b, c)). The loop groups
    // to the left: "a OR b OR c" becomes Or(Or(a, b), c).
    NodePtr ParseOr(int depth)
    {
        auto left = ParseAnd(depth);
        while (left && Keyword(L"OR")) {
            auto right = ParseAnd(depth);
            if (!right) {
                return nullptr;
            }
            left = Binary(Expression::Node::Kind::Or, std::move(left), std::move(right));
        }
        return left;
    }
    NodePtr ParseAnd(int depth)
    {
        auto left = ParseFactor(depth);
        while (left && Keyword(L"AND")) {
            auto right = ParseFactor(depth);
            if (!right) {
                return nullptr;
            }
            left = Binary(Expression::Node::Kind::And, std::move(left), std::move(right));
        }
        return left;
    }
    NodePtr ParseFactor(int depth)
    {
        if (depth > kMaxDepth) {
            Fail(L"expression nested too deeply");
            return nullptr;
        }
        // NOT takes the whole factor that follows, so "NOT a = 1" negates the comparison and not
        // the operand.
        if (Keyword(L"NOT")) {
            auto inner = ParseFactor(depth + 1);
            if (!inner) {
                return nullptr;
            }
            return Binary(Expression::Node::Kind::Not, std::move(inner), nullptr);
        }
        if (Char(L'(')) {
            auto inner = ParseOr(depth + 1);
            if (!inner) {
                return nullptr;
            }
            if (!Char(L')')) {
                Fail(L"')' expected");
                return nullptr;
            }
            // Parentheses leave no node behind. They group conditions, not operands: "(a) = 1"
            // ends as unexpected text at the "=".
            return inner;
        }
        return ParseComparison();
    }

    std::optional<Op> ParseOp()
    {
        SkipBlanks();
        // The order matters: longer operators stand before their own beginnings. With "<" first,
        // "<=" would be split and the "=" taken for an operand.
        static const std::pair<const wchar_t*, Op> kOps[] = {
            {L"==", Op::Eq}, {L"<>", Op::Ne}, {L"!=", Op::Ne}, {L"<=", Op::Le},
            {L">=", Op::Ge}, {L"=", Op::Eq},  {L"<", Op::Lt},  {L">", Op::Gt},
        };
        for (const auto& o : kOps) {
            const std::wstring_view t(o.first);
            if (m_s.substr(m_pos, t.size()) == t) {
                m_pos += t.size();
                return o.second;
            }
        }
        const size_t save = m_pos;
        if (Keyword(L"LIKE")) {
            return Op::Like;
        }
        if (Keyword(L"NOT")) {
            if (Keyword(L"LIKE")) {
                return Op::NotLike;
            }
            // A NOT without LIKE is no operator here. Going back lets ParseAll report it at its
            // own position, as in "a NOT b".
            m_pos = save;
        }
        return std::nullopt;
    }

    NodePtr ParseComparison()
    {
        auto n = std::make_unique<Expression::Node>();
        if (!ParseOperand(&n->a)) {
            return nullptr;
        }
        if (auto op = ParseOp()) {
            n->kind = Expression::Node::Kind::Compare;
            n->op = *op;
            if (!ParseOperand(&n->b)) {
                return nullptr;
            }
        } else {
            // Without an operator the operand is tested by itself. Comparisons do not chain: "1 <
            // a < 5" leaves "< 5" as unexpected text.
            n->kind = Expression::Node::Kind::Truth;
        }
        return n;
    }

    // Spellings that differ only in case share one index, and the first spelling is the one kept.
    // Indexes never move, since names are only appended.
    size_t IdentifierIndex(std::wstring name)
    {
        auto& ids = m_e.m_identifiers;
        for (size_t i = 0; i < ids.size(); ++i) {
            if (EqualsNoCase(ids[i], name)) {
                return i;
            }
        }
        ids.push_back(std::move(name));
        return ids.size() - 1;
    }

    bool ParseOperand(Operand* out)
    {
        SkipBlanks();
        if (m_pos >= m_s.size()) {
            Fail(L"operand expected");
            return false;
        }
        const wchar_t c = m_s[m_pos];
        if (c == L'\'') {
            std::wstring text;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_s.size()) {
                    Fail(L"unterminated text");
                    return false;
                }
                if (m_s[m_pos] == L'\'') {
                    // Two quotes in a row are one quote of the text: 'it''s' gives it's. A single
                    // one ends the text.
                    if (m_pos + 1 < m_s.size() && m_s[m_pos + 1] == L'\'') {
                        text.push_back(L'\'');
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                text.push_back(m_s[m_pos++]);
            }
            out->literal = Value::String(std::move(text));
            return true;
        }
        if (c == L'[') {
            const size_t end = m_s.find(L']', m_pos + 1);
            // Refuses a missing "]" and the empty "[]". What stands between the brackets is taken
            // as it is, so blanks and keywords can be part of a name.
            if (end == std::wstring_view::npos || end == m_pos + 1) {
                Fail(L"bad bracketed name");
                return false;
            }
            out->identifier = true;
            out->index = IdentifierIndex(std::wstring(m_s.substr(m_pos + 1, end - m_pos - 1)));
            m_pos = end + 1;
            return true;
        }
        if ((c >= L'0' && c <= L'9') || c == L'-' || c == L'+') {
            const size_t start = m_pos;
            ++m_pos;
            // Takes digits and points in any mixture; NumberOf then refuses forms such as "1.2.3"
            // or a sign alone.
            while (m_pos < m_s.size() &&
                   ((m_s[m_pos] >= L'0' && m_s[m_pos] <= L'9') || m_s[m_pos] == L'.')) {
                ++m_pos;
            }
            Value v = Value::String(std::wstring(m_s.substr(start, m_pos - start)));
            if (!NumberOf(v)) {
                // Goes back so that the error position is the start of the number, not its end.
                m_pos = start;
                Fail(L"bad number");
                return false;
            }
            out->literal = std::move(v);
            return true;
        }
        if (WordChar(c)) {
            if (Keyword(L"TRUE")) {
                out->literal = Value::Bool(true);
                return true;
            }
            if (Keyword(L"FALSE")) {
                out->literal = Value::Bool(false);
                return true;
            }
            // These words cannot be bare names, otherwise "a = AND b" would read AND as an
            // identifier. In brackets, as [AND], they can.
            static const wchar_t* const kReserved[] = {L"AND", L"OR", L"NOT", L"LIKE"};
            for (const wchar_t* r : kReserved) {
                const size_t save = m_pos;
                if (Keyword(r)) {
                    m_pos = save;
                    Fail(L"operand expected");
                    return false;
                }
            }
            const size_t start = m_pos;
            while (m_pos < m_s.size() && WordChar(m_s[m_pos])) {
                ++m_pos;
            }
            out->identifier = true;
            out->index = IdentifierIndex(std::wstring(m_s.substr(start, m_pos - start)));
            return true;
        }
        Fail(L"operand expected");
        return false;
    }

    std::wstring_view m_s;
    Expression& m_e;
    size_t m_pos = 0;
    std::wstring m_error;
    size_t m_errorPos = 0;
};

std::unique_ptr<Expression> Expression::Parse(std::wstring_view text, std::wstring* error)
{
    if (text.size() > kMaxExpressionLength) {
        if (error) {
            *error = L"expression too long";
        }
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. On a failed parse this pointer
    // also disposes of the names collected so far.
    std::unique_ptr<Expression> e(new Expression());
    Parser p(text, *e);
    e->m_root = p.ParseAll(error);
    if (!e->m_root) {
        return nullptr;
    }
    return e;
}

namespace {

// The two vectors are buffers shared by all nodes of one evaluation. That works because Truth and
// Compare, which fill them, do not call Eval while using them.
struct Evaluator {
    const Expression::Lookup& lookup;
    std::vector<Value> left, right;

    void Values(const Operand& o, std::vector<Value>& out)
    {
        out.clear();
        if (o.identifier) {
            lookup(o.index, out);
        } else {
            out.push_back(o.literal);
        }
    }

    bool Eval(const Expression::Node& n)
    {
        using K = Expression::Node::Kind;
        switch (n.kind) {
            case K::Or:
                // Stops as soon as the left side decides, so the lookup may not be asked for names
                // on the right.
                return Eval(*n.left) || Eval(*n.right);
            case K::And:
                return Eval(*n.left) && Eval(*n.right);
            case K::Not:
                return !Eval(*n.left);
            case K::Truth:
                Values(n.a, left);
                for (const Value& v : left) {
                    if (Truthy(v)) {
                        return true;
                    }
                }
                return false;
            case K::Compare:
                Values(n.a, left);
                Values(n.b, right);
                // One matching pair is enough. With the values x and y, "Area <> 'x'" holds
                // because of y, whereas "NOT Area = 'x'" does not. Without values the loops do not
                // run and the result is false.
                for (const Value& x : left) {
                    for (const Value& y : right) {
                        if (CompareValues(x, n.op, y)) {
                            return true;
                        }
                    }
                }
                return false;
        }
        return false;
    }
};

}  // namespace

bool Expression::Evaluate(const Lookup& lookup) const
{
    // Buffers are made for each call, which keeps the Expression itself unchanged.
    Evaluator ev{lookup, {}, {}};
    return ev.Eval(*m_root);
}

}  // namespace MemRuntime::internal
