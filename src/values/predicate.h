#pragma once
// The predicate format language the filter command accepts: texts such as
//   n > 500 AND name BEGINSWITH[c] "a"
//   ANY tags IN {"x", "y"}        %K == %@   (with arguments)
//   NOT (SELF MATCHES "[0-9]+")   price BETWEEN {10, 20}
//
// Grammar (reserved words in any case):
//   predicate   := or
//   or          := and (("OR" | "||") and)*
//   and         := not (("AND" | "&&") not)*
//   not         := ("NOT" | "!") not | "(" predicate ")" | "TRUEPREDICATE" | "FALSEPREDICATE"
//                | comparison
//   comparison  := ["ANY" | "SOME" | "ALL" | "NONE"] expr operator ["[" options "]"] expr
//   operator    := = == != <> < <= =< > >= => BETWEEN BEGINSWITH ENDSWITH CONTAINS LIKE
//                  MATCHES IN
//   options     := letters among c (case-insensitive), d (diacritic-insensitive), n, l
//                  (accepted, no effect)
//   expr        := term (("+" | "-") term)*;  term := unary (("*" | "/") unary)*
//   unary       := "-" unary | primary ("[" index "]" | "." key)*
//   primary     := number | 'text' | "text" | TRUE | YES | FALSE | NO | NULL | NIL | SELF
//                | keypath | %K | %@ | "{" [expr ("," expr)*] "}" | "(" expr ")"
//   keypath     := key ("." key)*, a key being a name, @name (a collection operator),
//                  #name (a name that is also a reserved word) or «xxxx» (a keyword label)
//   index       := a number (0-based), FIRST, LAST, SIZE, or a text (a record label)
//
// %K takes the next argument, a text, as a key path; %@ takes the next argument as a
// constant value (a list is an aggregate). Inside quotes they are plain characters.
//
// Evaluation, on one item (SELF): a key path is evaluated on the item with the shared
// key-path evaluator; a label the record lacks gives missing value. Comparisons:
//   = and != hold by value: numbers by numeric value (a boolean is 0 or 1 here, as in
//   the platform's predicates), texts by code units (or folded by [c]/[d]), dates by
//   instant, lists and records by contents; missing value equals only missing value;
//   values of different kinds are unequal.
//   < <= > >= BETWEEN order two numbers, two texts (code points after decomposition) or
//   two dates; with missing value on either side they are false; any other pair cannot
//   be compared and fails the evaluation.
//   BEGINSWITH ENDSWITH LIKE MATCHES need two texts (false when either is missing
//   value); CONTAINS tests a text for a substring or a list for a member; IN tests
//   membership in a list on the right, or a substring of a text on the right.
//   ANY/SOME, ALL and NONE apply the comparison to every member of the list on the left
//   (missing value counts as the empty list).
#include <memory>
#include <string>
#include <string_view>

#include "scripting/value.h"

namespace tovrin {

struct PredicateNode;

class Predicate {
 public:
  // Parses `format`, taking %K and %@ from `arguments` in order. Nothing, with a reason
  // naming the problem and its place in *reason, when the text cannot be parsed.
  static std::unique_ptr<Predicate> Parse(std::u16string_view format, const List& arguments,
                                          std::u16string* reason);
  ~Predicate();

  // Whether the predicate holds for item. False, with a reason in *reason, when it cannot
  // be evaluated on it (then *holds is unspecified). Keeps caches (compiled patterns):
  // use one Predicate from one thread at a time.
  bool Evaluate(const Value& item, bool* holds, std::u16string* reason) const;

  const std::u16string& format() const { return format_; }

 private:
  Predicate() = default;
  std::u16string format_;
  std::unique_ptr<PredicateNode> root_;
};

}  // namespace tovrin
