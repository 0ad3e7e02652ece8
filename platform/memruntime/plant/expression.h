// Condition expressions of the in-memory runtime: plant-model queries and
// alarm-subscription filters use the same small language.
//
//   expr       := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' expr ')' | comparison
//   comparison := operand [ op operand | [NOT] LIKE operand ]
//   op         := = | == | <> | != | < | <= | > | >=
//   operand    := identifier | [bracketed identifier] | 'text' ('' inside is
//                 one quote) | number (optionally signed, with a fraction)
//                 | TRUE | FALSE
//
// Keywords are not case-sensitive. An identifier names a value of the item
// being tested (a property of a node, an attribute of an alarm); it may stand
// for several values (an alarm's area is every view path of its node), and a
// comparison holds when it holds for any of them. Numbers compare by value
// (a text that reads as a number counts as one); everything else compares as
// text, ignoring ASCII letter case. LIKE matches the pattern on the right
// ('*' any run, '?' one character), also ignoring case. An operand alone
// tests for a true value (non-zero number, true, non-empty text). An
// identifier without a value makes every comparison false.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memruntime/plant.h"

namespace MemRuntime::internal {

class Expression {
public:
    // Gives the values of an identifier (by its index in Identifiers()).
    using Lookup = std::function<void(size_t identifier, std::vector<Value>& out)>;

    // Null and a message on a syntax error.
    static std::unique_ptr<Expression> Parse(std::wstring_view text, std::wstring* error);
    ~Expression();

    // The identifiers used, in order of first use.
    const std::vector<std::wstring>& Identifiers() const { return m_identifiers; }
    bool Evaluate(const Lookup& lookup) const;

    struct Node;

private:
    Expression() = default;
    std::vector<std::wstring> m_identifiers;
    std::unique_ptr<Node> m_root;
    friend class Parser;
};

}  // namespace MemRuntime::internal
