/*
 * Turns a predicate format text into a tree of conditions and tests that tree against one item at
 * a time. Predicate::Parse runs the Lexer over the whole text, then the Parser builds
 * PredicateNode conditions whose sides are Expr trees, consuming arguments in the order their
 * specifiers appear. Predicate::Evaluate walks the tree with a fresh Evaluator, which computes
 * both sides of a comparison into Slots and applies the operator. Failure travels apart from the
 * answer: parsing gives null and evaluation returns false with a reason, while the truth value
 * goes through an out parameter. Constant right sides are folded or compiled during parsing, and
 * the nodes keep that work between items.
 */
#include "values/predicate.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "scripting/text.h"
#include "scripting/value_syntax.h"
#include "unicode/folded_search.h"
#include "unicode/text_ordering.h"
#include "values/key_path.h"
#include "values/value_equality.h"
#include "values/value_ordering.h"

namespace tovrin {

// ------------------------------------------------------------------ descriptions

namespace {

std::u16string Quote(std::u16string_view s) { return u"“" + std::u16string(s) + u"”"; }

std::u16string Number(size_t n) { return FromUtf8(std::to_string(n)); }

// "the text “a”", "the integer 5", "missing value": enough to recognise a value in a
// reason without printing the whole of a large one.
std::u16string Describe(const Value& v) {
  if (v.is_missing()) return u"missing value";
  std::u16string out = u"the " + FromUtf8(KindName(v));
  if (v.is_descriptor()) return out;
  // Large lists and records are summed up by their count before FormatValue is reached, so a
  // reason for a huge list costs no formatting: nine items give "of 9 items", eight are still
  // written out.
  if (v.is_list() && v.list().size() > 8) return out + u" of " + Number(v.list().size()) + u" items";
  if (v.is_record() && v.record().size() > 8)
    return out + u" of " + Number(v.record().size()) + u" entries";
  std::u16string shown = v.is_text() ? Quote(v.text()) : FromUtf8(FormatValue(v));
  // The limit counts UTF-16 code units and includes the quotation marks Quote added. A text of 70
  // units is 72 when quoted, so it is cut to 59 units plus the ellipsis and loses its closing
  // mark.
  if (shown.size() > 60) shown = shown.substr(0, 59) + u"…";
  return out + u" " + shown;
}

// ------------------------------------------------------------------ text folding

struct Options {
  bool fold_case = false;
  bool fold_diacritics = false;
  bool any() const { return fold_case || fold_diacritics; }
};

// The text as the options compare it, folded as a folded search folds it: with [d],
// without its combining marks; with [c] alone, composed again afterwards (so "Á" stays
// one letter for LIKE's '?' and for contains). Without options, the text itself.
std::u16string Folded(std::u16string_view s, Options o) {
  if (!o.any()) return std::u16string(s);
  std::u16string t = FoldForSearch(s, {.case_insensitive = o.fold_case,
                                       .diacritic_insensitive = o.fold_diacritics});
  if (o.fold_diacritics) return t;
  // Combining marks start at U+0300, so a folded text with no unit from there up has nothing to
  // compose and skips the normalizer. The first such unit sends the whole text through NFC once.
  // If ICU fails, the folded but uncomposed text is returned instead of an error.
  for (char16_t c : t)
    if (c >= 0x300) {
      UErrorCode e = U_ZERO_ERROR;
      const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(e);
      if (!nfc || U_FAILURE(e)) return t;
      // The false argument makes the UnicodeString an alias of t's buffer without a terminator, so
      // t must stay unchanged until normalize has returned its separate result.
      icu::UnicodeString n = nfc->normalize(icu::UnicodeString(false, t.data(), int32_t(t.size())), e);
      if (U_SUCCESS(e)) t.assign(n.getBuffer(), size_t(n.length()));
      return t;
    }
  return t;
}

// LIKE: '*' matches any run, '?' any one character, '\' makes the next character literal.
bool Like(std::u16string_view text, std::u16string_view pat) {
  // Greedy matching with one point of return: after a mismatch the most recent '*' takes one more
  // character and matching restarts behind it. With "a*bd" on "abcbd", the star first takes
  // nothing, 'b' matches and 'd' fails on 'c'; the star grows to "b", then "bc", and "bd" matches
  // the end. Earlier stars need no second try, because the later one can absorb whatever they
  // would have.
  size_t t = 0, p = 0;
  size_t star_p = std::u16string_view::npos, star_t = 0;
  // Steps over a whole code point, so '?' and a growing '*' take a surrogate pair as one character
  // and do not stop between its halves.
  auto next_t = [&](size_t i) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    (void)c;
    return i;
  };
  while (t < text.size()) {
    if (p < pat.size()) {
      char16_t pc = pat[p];
      if (pc == u'*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == u'?') {
        ++p;
        t = next_t(t);
        continue;
      }
      // An escaped character is compared at p + 1, and p then moves past both units. A backslash
      // that ends the pattern has nothing to escape and is compared as itself.
      size_t lit = p;
      if (pc == u'\\' && p + 1 < pat.size()) lit = p + 1;
      if (pat[lit] == text[t]) {
        p = lit + 1;
        ++t;
        continue;
      }
    }
    // With no star seen so far there is nothing that could take up the difference, so the first
    // mismatch is final.
    if (star_p == std::u16string_view::npos) return false;
    p = star_p;
    t = star_t = next_t(star_t);
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  // The text is used up here, so whatever is left of the pattern must be able to match nothing;
  // only stars can. An empty pattern therefore matches just the empty text.
  return p == pat.size();
}

}  // namespace

// ------------------------------------------------------------------ the tree

namespace {

// A value-producing node. The kind decides which fields mean something, as noted beside them; a
// new kind needs a case in Evaluator::Eval, which otherwise ends in a failure. Children are owned,
// and results may point at constant, so the tree must stay alive while a result is in use.
struct Expr {
  enum Kind { kConst, kSelf, kKeyPath, kAggregate, kArith, kNegate, kIndex } kind = kConst;
  Value constant;
  std::u16string path;                       // kKeyPath
  bool simple_key = false;                   // kKeyPath: one key, no operator
  RecordKey key;                             // kKeyPath with simple_key: the label
  std::unique_ptr<Expr> base;                // kKeyPath (nullptr: SELF), kIndex, kNegate
  std::vector<std::unique_ptr<Expr>> items;  // kAggregate; kArith: the two operands
  char16_t op = 0;                           // kArith: + - * /
  enum IndexKind { kAt, kFirst, kLast, kSize } index_kind = kAt;
  std::unique_ptr<Expr> index;               // kIndex with kAt
};

enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kBetween, kBegins, kEnds, kContains, kLike, kMatches, kIn };

const char16_t* OpName(Op op) {
  switch (op) {
    case Op::kEq: return u"==";
    case Op::kNe: return u"!=";
    case Op::kLt: return u"<";
    case Op::kLe: return u"<=";
    case Op::kGt: return u">";
    case Op::kGe: return u">=";
    case Op::kBetween: return u"BETWEEN";
    case Op::kBegins: return u"BEGINSWITH";
    case Op::kEnds: return u"ENDSWITH";
    case Op::kContains: return u"CONTAINS";
    case Op::kLike: return u"LIKE";
    case Op::kMatches: return u"MATCHES";
    case Op::kIn: return u"IN";
  }
  return u"?";
}

}  // namespace

// Steps of ICU's match engine allowed for one MATCHES on one item (of the order of a
// second or two); beyond it the evaluation fails rather than hang.
constexpr int32_t kMatchTimeLimit = 2000;

// A condition node. kNot has one child, kAnd and kOr have two, and the remaining fields belong to
// kCompare. Evaluation changes the mutable fields through a const node, so two evaluations of the
// same tree must not run at the same time.
struct PredicateNode {
  enum Kind { kTrue, kFalse, kAnd, kOr, kNot, kCompare } kind = kTrue;
  std::vector<std::unique_ptr<PredicateNode>> children;
  // kCompare
  enum Modifier { kDirect, kAny, kAll, kNone } modifier = kDirect;
  Op op = Op::kEq;
  Options options;
  std::unique_ptr<Expr> lhs, rhs;
  std::u16string source;  // the comparison as written, for reasons
  // A constant text on the right, folded once.
  std::optional<std::u16string> rhs_folded;
  // MATCHES: the compiled pattern for a constant pattern, or the last one compiled.
  mutable std::unique_ptr<icu::RegexPattern> regex;
  // A matcher works on the pattern object that made it. Being declared after regex, it is
  // destroyed first.
  mutable std::unique_ptr<icu::RegexMatcher> matcher;
  mutable std::u16string regex_text;
};

// ------------------------------------------------------------------ lexer

namespace {

enum class Tok { kEnd, kName, kNumber, kString, kOp, kLParen, kRParen, kLBrace, kRBrace,
                 kLBracket, kRBracket, kComma, kDot, kArgKey, kArgValue, kBad };

// A piece of the format text. For strings, text holds the decoded content without quotes or
// escapes, so messages quote the source through pos and end instead; end is one past the last code
// unit.
struct Token {
  Tok kind = Tok::kEnd;
  std::u16string text;  // names, strings, operators
  Value number;
  size_t pos = 0;  // 0-based code unit offset in the format text
  size_t end = 0;
};

bool IsNameStart(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0x80 && u_isalpha(c));
}
bool IsNameChar(char16_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || (c >= 0x80 && u_isalnum(c));
}

// Cuts the format text into tokens with a single cursor, i_. It stops at the first problem and
// leaves it as the last token, so the error surfaces when the parser reaches that token and not
// before.
class Lexer {
 public:
  explicit Lexer(std::u16string_view s) : s_(s) {}

  // Every token, ending with kEnd; or a kBad token with its problem in text.
  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      Token t = Next();
      out.push_back(t);
      if (t.kind == Tok::kEnd || t.kind == Tok::kBad) break;
    }
    return out;
  }

 private:
  // The end of the token is read from i_, so the cursor must already be past the token when this
  // is called.
  Token Make(Tok k, size_t pos, std::u16string text = {}) {
    Token t;
    t.kind = k;
    t.pos = pos;
    t.end = i_;
    t.text = std::move(text);
    return t;
  }
  Token Bad(size_t pos, std::u16string why) {
    Token t = Make(Tok::kBad, pos, std::move(why));
    return t;
  }

  Token Next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
    size_t at = i_;
    if (i_ >= s_.size()) return Make(Tok::kEnd, at);
    char16_t c = s_[i_];
    auto two = [&](const char16_t* op) {
      return i_ + 1 < s_.size() && s_[i_] == op[0] && s_[i_ + 1] == op[1];
    };
    switch (c) {
      case '(': ++i_; return Make(Tok::kLParen, at);
      case ')': ++i_; return Make(Tok::kRParen, at);
      case '{': ++i_; return Make(Tok::kLBrace, at);
      case '}': ++i_; return Make(Tok::kRBrace, at);
      case '[': ++i_; return Make(Tok::kLBracket, at);
      case ']': ++i_; return Make(Tok::kRBracket, at);
      case ',': ++i_; return Make(Tok::kComma, at);
      case '"':
      case '\'': return String(c);
      case '%': {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == 'K') {
          i_ += 2;
          return Make(Tok::kArgKey, at);
        }
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '@') {
          i_ += 2;
          return Make(Tok::kArgValue, at);
        }
        return Bad(at, u"only the format specifiers %K and %@ are supported");
      }
      default: break;
    }
    // Two-character operators are tried before single ones; otherwise "<=" would come out as "<"
    // followed by "=". "**" is recognised as one token too, though no grammar rule takes it, so "2
    // ** 3" is reported as an unexpected "**" where a comparison operator belongs.
    for (const char16_t* op : {u"==", u"!=", u"<>", u"<=", u"=<", u">=", u"=>", u"&&", u"||", u"**"}) {
      if (two(op)) {
        i_ += 2;
        return Make(Tok::kOp, at, op);
      }
    }
    if (c == '=' || c == '<' || c == '>' || c == '!' || c == '+' || c == '-' || c == '*' || c == '/') {
      ++i_;
      return Make(Tok::kOp, at, std::u16string(1, c));
    }
    if (c == '.') {
      // A dot directly before a digit starts a number: ".5" is one token, while "a.b" gives a
      // name, a dot and a name.
      if (i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') return NumberToken();
      ++i_;
      return Make(Tok::kDot, at);
    }
    if (c >= '0' && c <= '9') return NumberToken();
    // The label keeps its guillemets in the token text, and everything between them, spaces
    // included, belongs to the name.
    if (c == u'«') {
      size_t close = s_.find(u'»', i_);
      if (close == std::u16string_view::npos) return Bad(at, u"a «keyword» label is not closed");
      i_ = close + 1;
      return Make(Tok::kName, at, std::u16string(s_.substr(at, i_ - at)));
    }
    // A leading '@', '#' or '$' stays in the token text for the parser to interpret: '@' marks
    // key-path operators, KeyText drops '#', and ParsePrimary refuses '$'. One of these signs
    // standing alone is an error, while a single letter is a complete name.
    if (c == '@' || c == '#' || c == '$' || IsNameStart(c)) {
      ++i_;
      while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
      if (i_ == at + 1 && !IsNameStart(c))
        return Bad(at, u"“" + std::u16string(1, c) + u"” must be followed by a name");
      return Make(Tok::kName, at, std::u16string(s_.substr(at, i_ - at)));
    }
    return Bad(at, u"unexpected character “" + std::u16string(1, c) + u"”");
  }

  Token String(char16_t quote) {
    // Remembers the opening quote, so a text that is not closed is reported where it starts and
    // not at the end of the input.
    size_t at = i_++;
    std::u16string out;
    while (i_ < s_.size() && s_[i_] != quote) {
      char16_t c = s_[i_++];
      // A backslash as the very last unit has nothing to escape; it is kept, and the loop then
      // ends in the error for an unclosed text.
      if (c != '\\' || i_ >= s_.size()) {
        out.push_back(c);
        continue;
      }
      char16_t e = s_[i_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '0': out.push_back('\0'); break;
        case 'u': {
          // Exactly four digits are required, and a shortfall is reported at the unit that broke
          // the run. "00e9" goes 0, 0, 14, 14 * 16 + 9 = 233. The escape yields one UTF-16 unit,
          // so a character above U+FFFF takes two escapes, one per surrogate.
          uint32_t v = 0;
          size_t k = 0;
          for (; k < 4 && i_ < s_.size(); ++k, ++i_) {
            char16_t h = s_[i_];
            int d = h >= '0' && h <= '9' ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) break;
            v = v * 16 + uint32_t(d);
          }
          if (k != 4) return Bad(i_, u"\\u must be followed by four hexadecimal digits");
          out.push_back(char16_t(v));
          break;
        }
        // Because an unknown escape drops its backslash, a backslash meant for LIKE or MATCHES has
        // to be doubled in the format text: "\\d" reaches the regular expression as \d, whereas
        // "\d" arrives as a plain d.
        default: out.push_back(e);  // \\ \" \' and any other character stand for themselves
      }
    }
    if (i_ >= s_.size()) return Bad(at, u"the text that starts here is not closed");
    ++i_;
    return Make(Tok::kString, at, std::move(out));
  }

  Token NumberToken() {
    size_t at = i_;
    bool real = false;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      size_t digits = i_;
      uint64_t v = 0;
      bool overflow = false;
      // isxdigit is defined only for unsigned char values and EOF, so units outside ASCII are
      // replaced by 0, which is not a digit and ends the number.
      while (i_ < s_.size() && std::isxdigit(s_[i_] < 0x80 ? int(s_[i_]) : 0)) {
        int h = s_[i_];
        int d = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
        // The test comes before the shift: if one of the top four bits of v is already set,
        // multiplying by 16 would push it out and the result would wrap to a small number
        // unnoticed.
        if (v > (UINT64_MAX >> 4)) overflow = true;
        v = v * 16 + uint64_t(d);
        ++i_;
      }
      if (i_ == digits || overflow || v > uint64_t(INT64_MAX)) return Bad(at, u"invalid hexadecimal number");
      Token t = Make(Tok::kNumber, at);
      // Width follows magnitude: 0x7FFFFFFF is still narrow, 0x80000000 becomes a signed 64-bit
      // integer. Values above INT64_MAX were refused just before, so the cast keeps the value.
      t.number = Value::Int(int64_t(v), v <= uint64_t(INT32_MAX) ? IntWidth::kNarrow : IntWidth::kSigned64);
      return t;
    }
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    // The dot belongs to the number only when a digit follows; otherwise it is left to become a
    // kDot token.
    if (i_ < s_.size() && s_[i_] == '.' && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      real = true;
      ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // An 'e' without digits behind it is not an exponent, so the cursor goes back to it: "5em"
      // gives the number 5 and the name "em", while "5e3" is one real.
      size_t save = i_++;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        real = true;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      } else {
        i_ = save;
      }
    }
    std::string lit = ToUtf8(s_.substr(at, i_ - at));
    // A literal that starts with its point gets a leading zero before conversion, so ".5" is
    // passed on as "0.5".
    if (lit[0] == '.') lit = "0" + lit;
    std::optional<Value> v = NumberFromLiteral(lit, real);
    if (!v && !real) v = NumberFromLiteral(lit + ".0", true);  // integers beyond 64 bits
    if (!v) return Bad(at, u"the number is out of range");
    Token t = Make(Tok::kNumber, at);
    t.number = std::move(*v);
    return t;
  }

  std::u16string_view s_;
  size_t i_ = 0;
};

// Reserved word test, case-insensitive.
bool Is(const Token& t, std::u16string_view word) {
  // The token is raised to capitals but word is not, so callers must pass word in ASCII capitals.
  // String tokens fail the kind test, so a quoted "and" is not taken for the operator.
  if (t.kind != Tok::kName || t.text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char16_t c = t.text[i];
    if (c >= 'a' && c <= 'z') c = char16_t(c - 32);
    if (c != word[i]) return false;
  }
  return true;
}

// These words are refused where an expression begins, with a hint to write #name. After a dot they
// are not checked, so "a.size" and "a.first" are ordinary keys.
const char16_t* const kReserved[] = {
    u"AND", u"OR", u"NOT", u"IN", u"BETWEEN", u"BEGINSWITH", u"ENDSWITH", u"CONTAINS", u"LIKE",
    u"MATCHES", u"ANY", u"SOME", u"ALL", u"NONE", u"SELF", u"TRUEPREDICATE", u"FALSEPREDICATE",
    u"TRUE", u"FALSE", u"YES", u"NO", u"NULL", u"NIL", u"FIRST", u"LAST", u"SIZE", u"SUBQUERY",
    u"FUNCTION", u"CAST", u"ANYKEY"};

bool IsReserved(const Token& t) {
  for (const char16_t* w : kReserved)
    if (Is(t, w)) return true;
  return false;
}

// ------------------------------------------------------------------ parser

class Parser {
 public:
  // A recursive-descent parser: ParseOr, ParseAnd, ParseNot and ParseComparison build conditions,
  // ParseExpr, ParseTerm, ParseUnary and ParsePrimary build values. A null result means that Fail
  // has recorded the problem and must be passed up. The format text and the argument list are held
  // by reference and must outlive the parser.
  Parser(std::u16string_view format, std::vector<Token> tokens, const List& args)
      : format_(format), toks_(std::move(tokens)), args_(args) {}

  std::unique_ptr<PredicateNode> Run() {
    auto p = ParseOr();
    // A complete condition may still be followed by leftovers, as in "a = 1 b"; without this test
    // the tail would be dropped silently.
    if (p && Peek().kind != Tok::kEnd) return Fail(u"unexpected " + Shown(Peek()), Peek());
    return p;
  }

  const std::u16string& problem() const { return problem_; }
  size_t problem_pos() const { return problem_pos_; }

 private:
  const Token& Peek(size_t ahead = 0) const {
    // Looking ahead stops at the last token, which is the end or the lexer's problem. Lexer::Run
    // delivers at least one token, so the subtraction cannot wrap.
    size_t i = std::min(i_ + ahead, toks_.size() - 1);
    return toks_[i];
  }
  const Token& Take() {
    // The cursor stays on the last token however often this is called. toks_ is not changed after
    // construction, so references from Peek and Take remain good while parsing goes on.
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  bool TakeOp(std::u16string_view op) {
    if (Peek().kind == Tok::kOp && Peek().text == op) {
      Take();
      return true;
    }
    return false;
  }
  bool TakeWord(std::u16string_view w) {
    if (Is(Peek(), w)) {
      Take();
      return true;
    }
    return false;
  }

  std::u16string Shown(const Token& t) const {
    switch (t.kind) {
      case Tok::kEnd: return u"end of text";
      case Tok::kBad: return t.text;
      default: return Quote(format_.substr(t.pos, t.end - t.pos));
    }
  }

  template <typename T = PredicateNode>
  std::unique_ptr<T> Fail(std::u16string why, const Token& at) {
    // The first problem is kept, because callers higher up may fail as a consequence and would
    // describe it less precisely. Code that wants to try another reading has to clear problem_
    // first, as ParseNot does.
    if (problem_.empty()) {
      // When the parser stumbles over the lexer's bad token, the lexer's own explanation replaces
      // the parser's "expected ..." text.
      problem_ = t_kind_bad(at) ? at.text : std::move(why);
      // npos stands for the end of the text. It also compares greater than any real offset, which
      // ParseNot relies on when it picks the furthest error.
      problem_pos_ = at.kind == Tok::kEnd ? std::u16string::npos : at.pos;
    }
    return nullptr;
  }
  static bool t_kind_bad(const Token& t) { return t.kind == Tok::kBad; }

  std::unique_ptr<PredicateNode> Compound(PredicateNode::Kind k, std::unique_ptr<PredicateNode> a,
                                          std::unique_ptr<PredicateNode> b) {
    auto n = std::make_unique<PredicateNode>();
    n->kind = k;
    n->children.push_back(std::move(a));
    if (b) n->children.push_back(std::move(b));
    return n;
  }

  std::unique_ptr<PredicateNode> ParseOr() {
    auto left = ParseAnd();
    // ParseOr calls ParseAnd, which calls ParseNot, and that gives the precedence: "a = 1 OR b = 2
    // AND c = 3" becomes OR(a = 1, AND(b = 2, c = 3)). Equal operators group to the left.
    while (left && (TakeWord(u"OR") || TakeOp(u"||"))) {
      auto right = ParseAnd();
      if (!right) return nullptr;
      left = Compound(PredicateNode::kOr, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<PredicateNode> ParseAnd() {
    auto left = ParseNot();
    while (left && (TakeWord(u"AND") || TakeOp(u"&&"))) {
      auto right = ParseNot();
      if (!right) return nullptr;
      left = Compound(PredicateNode::kAnd, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<PredicateNode> ParseNot() {
    // Parentheses, NOT, lists, indexes and minus signs make the parser call itself, so the depth
    // shared with ParseExpr and ParseUnary bounds how much stack a format text can use.
    if (++depth_ > kMaxDepth) return Fail(u"the predicate nests too deeply", Peek());
    // Lowers the depth again on each of the many returns below.
    struct Leave {
      int* d;
      ~Leave() { --*d; }
    } leave{&depth_};
    if (TakeWord(u"NOT") || TakeOp(u"!")) {
      // NOT takes the next ParseNot and not a whole AND chain, so "NOT a = 1 AND b = 2" negates
      // just the first comparison.
      auto inner = ParseNot();
      if (!inner) return nullptr;
      return Compound(PredicateNode::kNot, std::move(inner), nullptr);
    }
    if (TakeWord(u"TRUEPREDICATE")) {
      auto n = std::make_unique<PredicateNode>();
      n->kind = PredicateNode::kTrue;
      return n;
    }
    if (TakeWord(u"FALSEPREDICATE")) {
      auto n = std::make_unique<PredicateNode>();
      n->kind = PredicateNode::kFalse;
      return n;
    }
    if (Peek().kind == Tok::kLParen) {
      // "(" opens either a nested predicate or a parenthesised expression; try the first.
      size_t save = i_, save_arg = arg_;
      Take();
      auto inner = ParseOr();
      if (inner && Peek().kind == Tok::kRParen) {
        Take();
        return inner;
      }
      if (inner) Fail(u"expected “)” to close the “(” at character " + Number(toks_[save].pos + 1) +
                          u", found " + Shown(Peek()), Peek());
      std::u16string problem = problem_;
      size_t pos = problem_pos_;
      // Fail ignores new problems while one is recorded, so the first reading's problem is set
      // aside before the second starts. If the second succeeds, the saved one is simply forgotten.
      problem_.clear();
      i_ = save;
      arg_ = save_arg;
      auto cmp = ParseComparison();
      if (cmp) return cmp;
      // Report whichever reading got further (the end of the text counts as furthest).
      if (!problem.empty() && pos > problem_pos_) {
        problem_ = problem;
        problem_pos_ = pos;
      }
      return nullptr;
    }
    return ParseComparison();
  }

  std::unique_ptr<PredicateNode> ParseComparison() {
    auto n = std::make_unique<PredicateNode>();
    n->kind = PredicateNode::kCompare;
    size_t start = Peek().pos;
    if (TakeWord(u"ANY") || TakeWord(u"SOME"))
      n->modifier = PredicateNode::kAny;
    else if (TakeWord(u"ALL"))
      n->modifier = PredicateNode::kAll;
    else if (TakeWord(u"NONE"))
      n->modifier = PredicateNode::kNone;
    n->lhs = ParseExpr();
    if (!n->lhs) return nullptr;
    const Token& t = Peek();
    // Symbols arrive as kOp tokens and words as kName tokens, so the word flag selects how an
    // entry is compared. Different spellings share one Op: "=" and "==" are both kEq, "=<" and
    // "<=" both kLe.
    static const struct {
      const char16_t* text;
      Op op;
      bool word;
    } kOps[] = {
        {u"=", Op::kEq, false},  {u"==", Op::kEq, false}, {u"!=", Op::kNe, false},
        {u"<>", Op::kNe, false}, {u"<", Op::kLt, false},  {u"<=", Op::kLe, false},
        {u"=<", Op::kLe, false}, {u">", Op::kGt, false},  {u">=", Op::kGe, false},
        {u"=>", Op::kGe, false}, {u"BETWEEN", Op::kBetween, true},
        {u"BEGINSWITH", Op::kBegins, true}, {u"ENDSWITH", Op::kEnds, true},
        {u"CONTAINS", Op::kContains, true}, {u"LIKE", Op::kLike, true},
        {u"MATCHES", Op::kMatches, true},   {u"IN", Op::kIn, true},
    };
    bool found = false;
    for (const auto& o : kOps) {
      if (o.word ? Is(t, o.text) : (t.kind == Tok::kOp && t.text == o.text)) {
        n->op = o.op;
        found = true;
        break;
      }
    }
    if (!found) return Fail(u"expected a comparison operator, found " + Shown(t), t);
    Take();
    if (Peek().kind == Tok::kLBracket) {
      // Options such as [c], [d], [cd], right after the operator.
      Take();
      const Token& o = Peek();
      // The options are one name token, so [cd] works but [c d] stops at the missing bracket. The
      // letters n and l are accepted and change nothing.
      if (o.kind != Tok::kName) return Fail(u"expected comparison options such as c, d or cd", o);
      for (char16_t c : o.text) {
        switch (c) {
          case 'c': case 'C': n->options.fold_case = true; break;
          case 'd': case 'D': n->options.fold_diacritics = true; break;
          case 'n': case 'N': case 'l': case 'L': break;
          default: return Fail(u"unknown comparison option “" + std::u16string(1, c) + u"”", o);
        }
      }
      Take();
      if (Peek().kind != Tok::kRBracket) return Fail(u"expected “]” after the comparison options", Peek());
      Take();
    }
    n->rhs = ParseExpr();
    if (!n->rhs) return nullptr;
    // Takes the end of the last token consumed, so source covers the comparison from its modifier
    // to its right side without the blanks or the closing parenthesis after it.
    size_t end = toks_[i_ > 0 ? i_ - 1 : 0].end;
    n->source = std::u16string(format_.substr(start, end > start ? end - start : 0));
    if (n->rhs->kind == Expr::kConst && n->rhs->constant.is_text()) {
      if (n->op == Op::kMatches) {
        // A pattern is never folded (folding would change escapes such as \S); [c] is
        // the pattern's case-insensitive flag.
        std::u16string why;
        if (!CompilePattern(*n, n->rhs->constant.text(), &why))
          return Fail(why, toks_[i_ > 0 ? i_ - 1 : 0]);
      } else {
        // Done even without options, when Folded returns the text itself: the quick path for
        // BEGINSWITH in CompareOne needs rhs_folded to be set.
        n->rhs_folded = Folded(n->rhs->constant.text(), n->options);
      }
    }
    return n;
  }

 public:
  // Used while parsing for a constant pattern and from Evaluator::Matches for a computed one. It
  // can take a const node because it writes only the mutable fields, and it does so after both
  // steps have succeeded, so a failure leaves the previous pattern in place.
  static bool CompilePattern(const PredicateNode& n, const std::u16string& pattern, std::u16string* why) {
    UErrorCode e = U_ZERO_ERROR;
    UParseError pe;
    uint32_t flags = n.options.fold_case ? UREGEX_CASE_INSENSITIVE : 0;
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(
        icu::UnicodeString(false, pattern.data(), int32_t(pattern.size())), flags, pe, e));
    if (U_FAILURE(e) || !re) {
      *why = u"the pattern " + Quote(pattern) + u" of MATCHES is not a valid regular expression (" +
             FromUtf8(u_errorName(e)) + u")";
      return false;
    }
    e = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(e));
    // A caller's pattern may backtrack without end on some texts: bound each match.
    if (m && U_SUCCESS(e)) m->setTimeLimit(kMatchTimeLimit, e);
    if (U_FAILURE(e) || !m) {
      *why = u"the pattern " + Quote(pattern) + u" of MATCHES cannot be used";
      return false;
    }
    n.regex = std::move(re);
    n.matcher = std::move(m);
    n.regex_text = pattern;
    return true;
  }

 private:
  std::unique_ptr<Expr> ParseExpr() {
    if (++depth_ > kMaxDepth) return Fail<Expr>(u"the predicate nests too deeply", Peek());
    struct Leave {
      int* d;
      ~Leave() { --*d; }
    } leave{&depth_};
    auto left = ParseTerm();
    // Looping over terms makes the operators group to the left: "10 - 3 - 2" is (10 - 3) - 2 = 5.
    // ParseTerm does the same one level down, so products are formed before sums.
    while (left && Peek().kind == Tok::kOp && (Peek().text == u"+" || Peek().text == u"-")) {
      char16_t op = Take().text[0];
      auto right = ParseTerm();
      if (!right) return nullptr;
      left = Arith(op, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Expr> ParseTerm() {
    auto left = ParseUnary();
    while (left && Peek().kind == Tok::kOp && (Peek().text == u"*" || Peek().text == u"/")) {
      char16_t op = Take().text[0];
      auto right = ParseUnary();
      if (!right) return nullptr;
      left = Arith(op, std::move(left), std::move(right));
    }
    return left;
  }

  static std::unique_ptr<Expr> Arith(char16_t op, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::kArith;
    e->op = op;
    e->items.push_back(std::move(a));
    e->items.push_back(std::move(b));
    return e;
  }

  std::unique_ptr<Expr> ParseUnary() {
    if (Peek().kind == Tok::kOp && Peek().text == u"-") {
      Take();
      if (++depth_ > kMaxDepth) return Fail<Expr>(u"the predicate nests too deeply", Peek());
      auto inner = ParseUnary();
      --depth_;
      if (!inner) return nullptr;
      // Folding the minus into a constant keeps "-5" a kConst, so a list such as {-1, 2} still
      // collapses into one constant. INT64_MIN has no positive counterpart in 64 bits; it stays a
      // kNegate node, which yields a real.
      if (inner->kind == Expr::kConst && inner->constant.is_integer() &&
          inner->constant.integer().value != INT64_MIN) {
        inner->constant = Value::Int(-inner->constant.integer().value, inner->constant.integer().width);
        return inner;
      }
      if (inner->kind == Expr::kConst && inner->constant.is_real()) {
        inner->constant = Value::Real(-inner->constant.real());
        return inner;
      }
      auto e = std::make_unique<Expr>();
      e->kind = Expr::kNegate;
      e->base = std::move(inner);
      return e;
    }
    auto e = ParsePrimary();
    // Keys and indexes attach to the value on their left in the order written. "a.b[0].c" becomes
    // the path "a.b", an index around it, and a new path "c" whose base is that index. The minus
    // sign is handled outside this loop, so "-a[0]" negates the element.
    while (e) {
      if (Peek().kind == Tok::kDot) {
        Take();
        const Token& k = Peek();
        if (k.kind != Tok::kName && k.kind != Tok::kArgKey)
          return Fail<Expr>(u"expected a key after “.”", k);
        std::u16string key;
        if (k.kind == Tok::kArgKey) {
          auto a = KeyArgument(k);
          if (!a) return nullptr;
          key = *a;
          Take();
        } else {
          key = KeyText(Take());
        }
        if (e->kind != Expr::kKeyPath) {
          auto kp = std::make_unique<Expr>();
          kp->kind = Expr::kKeyPath;
          // SELF is not stored as a base, because a key path without one starts at the item
          // anyway.
          if (e->kind != Expr::kSelf) kp->base = std::move(e);
          e = std::move(kp);
          SetPath(e.get(), key);
        } else {
          e->path += u".";
          SetPath(e.get(), e->path + key);
        }
        continue;
      }
      if (Peek().kind == Tok::kLBracket) {
        Take();
        auto ix = std::make_unique<Expr>();
        ix->kind = Expr::kIndex;
        if (TakeWord(u"FIRST")) {
          ix->index_kind = Expr::kFirst;
        } else if (TakeWord(u"LAST")) {
          ix->index_kind = Expr::kLast;
        } else if (TakeWord(u"SIZE")) {
          ix->index_kind = Expr::kSize;
        } else {
          ix->index = ParseExpr();
          if (!ix->index) return nullptr;
        }
        if (Peek().kind != Tok::kRBracket) return Fail<Expr>(u"expected “]” after the index", Peek());
        Take();
        ix->base = std::move(e);
        e = std::move(ix);
        continue;
      }
      break;
    }
    return e;
  }

  static void SetPath(Expr* e, std::u16string path) {
    // Runs again whenever a key is added, so a path that gains a dot stops being simple. The label
    // is built here once so that Eval can look it up for each item without making a RecordKey;
    // that happens before path is moved away.
    e->simple_key = !path.empty() && path[0] != u'@' && path.find(u'.') == std::u16string::npos;
    if (e->simple_key) e->key = RecordKey(path);
    e->path = std::move(path);
  }

  // A key as written: #name stands for name even when name is a reserved word.
  static std::u16string KeyText(const Token& t) {
    if (!t.text.empty() && t.text[0] == u'#') return t.text.substr(1);
    return t.text;
  }

  std::optional<std::u16string> KeyArgument(const Token& at) {
    if (arg_ >= args_.size()) {
      Fail<Expr>(u"%K has no argument left to take", at);
      return std::nullopt;
    }
    // %K and %@ draw from the same counter, so arguments must be listed in the order of the
    // specifiers in the text. The token itself is left for the caller to take.
    const Value& a = args_[arg_++];
    if (!a.is_text() || a.text().empty()) {
      Fail<Expr>(u"%K needs a key (a non-empty text) as its argument, not " + Describe(a), at);
      return std::nullopt;
    }
    return a.text();
  }

  std::unique_ptr<Expr> Const(Value v) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::kConst;
    e->constant = std::move(v);
    return e;
  }

  std::unique_ptr<Expr> ParsePrimary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kNumber: return Const(Take().number);
      case Tok::kString: return Const(Value::Text(Take().text));
      case Tok::kArgValue: {
        if (arg_ >= args_.size()) return Fail<Expr>(u"%@ has no argument left to take", t);
        Take();
        // An argument becomes a constant like a literal does, so a text given for %@ on the right
        // side is also folded or compiled just once.
        return Const(args_[arg_++]);
      }
      case Tok::kArgKey: {
        auto key = KeyArgument(t);
        if (!key) return nullptr;
        Take();
        auto e = std::make_unique<Expr>();
        bool self = key->size() == 4;
        // Clearing bit 0x20 turns small ASCII letters into capitals: 's' is 0x73 and becomes 0x53,
        // 'S'. So a %K argument of "self" in either case means the item. A longer path such as
        // "self.name" has more than four units and stays a key path.
        for (size_t i = 0; self && i < 4; ++i) self = (((*key)[i]) & ~0x20) == u"SELF"[i];
        e->kind = self ? Expr::kSelf : Expr::kKeyPath;
        SetPath(e.get(), *key);
        return e;
      }
      case Tok::kLBrace: {
        Take();
        auto e = std::make_unique<Expr>();
        e->kind = Expr::kAggregate;
        if (Peek().kind != Tok::kRBrace) {
          for (;;) {
            auto item = ParseExpr();
            if (!item) return nullptr;
            e->items.push_back(std::move(item));
            if (Peek().kind == Tok::kComma) {
              Take();
              continue;
            }
            break;
          }
        }
        if (Peek().kind != Tok::kRBrace) return Fail<Expr>(u"expected “,” or “}” in the list", Peek());
        Take();
        // A list of constants is a constant.
        bool constant = true;
        // Evaluation can then point at one finished list instead of building it anew for each
        // item. The items are moved only after all of them proved constant. An empty {} counts as
        // constant and gives an empty list.
        for (const auto& i : e->items) constant = constant && i->kind == Expr::kConst;
        if (constant) {
          List l;
          for (auto& i : e->items) l.push_back(std::move(i->constant));
          return Const(Value::ListOf(std::move(l)));
        }
        return e;
      }
      case Tok::kLParen: {
        Take();
        auto e = ParseExpr();
        if (!e) return nullptr;
        if (Peek().kind != Tok::kRParen) return Fail<Expr>(u"expected “)”", Peek());
        Take();
        return e;
      }
      case Tok::kName: {
        if (Is(t, u"TRUE") || Is(t, u"YES")) {
          Take();
          return Const(Value::Boolean(true));
        }
        if (Is(t, u"FALSE") || Is(t, u"NO")) {
          Take();
          return Const(Value::Boolean(false));
        }
        if (Is(t, u"NULL") || Is(t, u"NIL")) {
          Take();
          return Const(Value::MissingValue());
        }
        if (Is(t, u"SELF")) {
          Take();
          auto e = std::make_unique<Expr>();
          e->kind = Expr::kSelf;
          return e;
        }
        if (t.text[0] == u'$') return Fail<Expr>(u"variables such as " + Quote(t.text) + u" are not supported", t);
        // Words with a place elsewhere in the grammar land here when a value is expected.
        // Constants and SELF were handled above, so the remaining choice is between unsupported
        // expression forms and a key that needs the # spelling.
        if (IsReserved(t)) {
          if (Is(t, u"SUBQUERY") || Is(t, u"FUNCTION") || Is(t, u"CAST") || Is(t, u"ANYKEY"))
            return Fail<Expr>(Quote(t.text) + u" expressions are not supported", t);
          return Fail<Expr>(u"expected a value, found the reserved word " + Quote(t.text) +
                                u" (write #" + t.text + u" for a key of that name)",
                            t);
        }
        auto e = std::make_unique<Expr>();
        e->kind = Expr::kKeyPath;
        SetPath(e.get(), KeyText(Take()));
        return e;
      }
      default:
        return Fail<Expr>(u"expected a value, found " + Shown(t), t);
    }
  }

  // Counts calls and not brackets: ParseNot, ParseExpr and each minus sign add one, so a
  // parenthesised comparison uses up several levels.
  static constexpr int kMaxDepth = 200;
  std::u16string_view format_;
  std::vector<Token> toks_;
  const List& args_;
  size_t i_ = 0;
  size_t arg_ = 0;
  int depth_ = 0;
  std::u16string problem_;
  size_t problem_pos_ = 0;
};

// ------------------------------------------------------------------ evaluation

// An evaluated expression: a pointer to a value that lives elsewhere (the item, a
// constant) or a value of its own.
struct Slot {
  // When set, ptr wins over owned. The value it points to belongs to the item or the tree, so a
  // Slot must not outlive either of them.
  const Value* ptr = nullptr;
  Value owned;
  const Value& get() const { return ptr ? *ptr : owned; }
  void Own(Value v) {
    owned = std::move(v);
    // get() prefers ptr, so it has to be cleared or an earlier borrowed value would hide the new
    // one.
    ptr = nullptr;
  }
};

// Evaluates one tree for one item. In these methods a false return means evaluation failed and the
// reason is set; it says nothing about whether the predicate holds. The item and the reason string
// are borrowed for the evaluator's lifetime.
class Evaluator {
 public:
  Evaluator(const Value& self, std::u16string* reason) : self_(self), reason_(reason) {}

  bool Holds(const PredicateNode& n, bool* out) {
    switch (n.kind) {
      case PredicateNode::kTrue: *out = true; return true;
      case PredicateNode::kFalse: *out = false; return true;
      case PredicateNode::kNot:
        if (!Holds(*n.children[0], out)) return false;
        *out = !*out;
        return true;
      case PredicateNode::kAnd:
      case PredicateNode::kOr: {
        // OR is decided by the first true child and AND by the first false one, and the children
        // after it are not evaluated. A failure that a later child would have produced therefore
        // does not appear, so the order of the conditions matters.
        bool want = n.kind == PredicateNode::kOr;  // the value that decides at once
        for (const auto& c : n.children) {
          if (!Holds(*c, out)) return false;
          if (*out == want) return true;
        }
        *out = !want;
        return true;
      }
      case PredicateNode::kCompare: return Compare(n, out);
    }
    return false;
  }

 private:
  bool Fail(std::u16string why) {
    *reason_ = std::move(why);
    return false;
  }

  bool Eval(const Expr& e, Slot* out) {
    switch (e.kind) {
      case Expr::kConst: out->ptr = &e.constant; return true;
      case Expr::kSelf: out->ptr = &self_; return true;
      case Expr::kKeyPath: {
        Slot base;
        if (e.base) {
          if (!Eval(*e.base, &base)) return false;
        } else {
          base.ptr = &self_;
        }
        // One plain key on a record is the label's value (missing value when absent), as
        // the key-path evaluator gives it; looked up in place, without a copy.
        if (e.simple_key && base.get().is_record()) {
          const Value* found = base.get().record().Find(e.key);
          // Borrowing the entry is possible only if the record itself lives elsewhere. When base
          // owns its record, as after an index, the record dies with this call and the entry has
          // to be copied out.
          if (found && base.ptr) {
            out->ptr = found;
          } else {
            out->Own(found ? *found : Value::MissingValue());
          }
          return true;
        }
        KeyPathResult r = ValueForKeyPath(base.get(), e.path);
        if (!r.ok) return Fail(r.reason);
        // has_value need not be checked: a path that yields nothing already carries missing value.
        out->Own(std::move(r.value));
        return true;
      }
      case Expr::kAggregate: {
        List l;
        l.reserve(e.items.size());
        for (const auto& i : e.items) {
          Slot s;
          if (!Eval(*i, &s)) return false;
          l.push_back(s.get());
        }
        out->Own(Value::ListOf(std::move(l)));
        return true;
      }
      case Expr::kNegate: {
        Slot s;
        if (!Eval(*e.base, &s)) return false;
        const Value& v = s.get();
        if (!v.is_number()) return Fail(u"Cannot negate " + Describe(v) + u"; it is not a number.");
        // Unsigned 64-bit values and INT64_MIN have negatives that may not fit a signed 64-bit
        // integer, so they are negated as reals.
        if (v.is_integer() && v.integer().width != IntWidth::kUnsigned64 && v.integer().value != INT64_MIN)
          out->Own(Value::Int(-v.integer().value, v.integer().width));
        else
          out->Own(Value::Real(-v.number()));
        return true;
      }
      case Expr::kArith: {
        Slot a, b;
        if (!Eval(*e.items[0], &a) || !Eval(*e.items[1], &b)) return false;
        const Value &x = a.get(), &y = b.get();
        if (!x.is_number() || !y.is_number())
          return Fail(u"Cannot compute " + Describe(x) + u" " + std::u16string(1, e.op) + u" " +
                      Describe(y) + u"; arithmetic needs two numbers.");
        bool ints = x.is_integer() && y.is_integer() && x.integer().width != IntWidth::kUnsigned64 &&
                    y.integer().width != IntWidth::kUnsigned64;
        int64_t r = 0;
        // Division is left to the real branch, so 7 / 2 is 3.5, and dividing by zero gives an
        // infinity or NaN instead of a failure.
        if (ints && e.op != u'/') {
          bool overflow = e.op == u'+'   ? __builtin_add_overflow(x.integer().value, y.integer().value, &r)
                          : e.op == u'-' ? __builtin_sub_overflow(x.integer().value, y.integer().value, &r)
                                         : __builtin_mul_overflow(x.integer().value, y.integer().value, &r);
          if (!overflow) {
            // The width is chosen from the result: 2147483647 + 1 = 2147483648 leaves the narrow
            // range and is signed 64-bit. A result beyond 64 bits falls through and is computed
            // again as a real.
            out->Own(Value::Int(r, r >= INT32_MIN && r <= INT32_MAX ? IntWidth::kNarrow : IntWidth::kSigned64));
            return true;
          }
        }
        double p = x.number(), q = y.number();
        double d = e.op == u'+' ? p + q : e.op == u'-' ? p - q : e.op == u'*' ? p * q : p / q;
        out->Own(Value::Real(d));
        return true;
      }
      case Expr::kIndex: {
        Slot b;
        if (!Eval(*e.base, &b)) return false;
        const Value& v = b.get();
        // Missing value passes through every form of index, [SIZE] included, and the index
        // expression is not evaluated in that case.
        if (v.is_missing()) {
          out->Own(Value::MissingValue());
          return true;
        }
        if (e.index_kind == Expr::kSize) {
          if (v.is_list()) return out->Own(Value::Int(int64_t(v.list().size()))), true;
          if (v.is_record()) return out->Own(Value::Int(int64_t(v.record().size()))), true;
          if (v.is_text()) return out->Own(Value::Int(int64_t(v.text().size()))), true;
          return Fail(u"Cannot take [SIZE] of " + Describe(v) + u".");
        }
        if (e.index_kind == Expr::kAt) {
          Slot ix;
          if (!Eval(*e.index, &ix)) return false;
          const Value& i = ix.get();
          // A text index on a record is one label, not a path: a["b.c"] looks for the label "b.c",
          // while a.b.c takes three steps.
          if (v.is_record() && i.is_text()) {
            const Value* found = v.record().Find(RecordKey(i.text()));
            out->Own(found ? *found : Value::MissingValue());
            return true;
          }
          if (!v.is_list()) return Fail(u"Cannot index " + Describe(v) + u"; it is not a list.");
          if (!i.is_number()) return Fail(u"The index " + Describe(i) + u" is not a number.");
          double d = i.number();
          // Written as a negated range test so that NaN, for which both comparisons are false, is
          // refused as well. That makes the cast to size_t below well defined; it drops a
          // fraction, so 1.9 selects item 1.
          if (!(d >= 0 && d < double(v.list().size())))
            return Fail(u"The index " + Describe(i) + u" is out of range for " + Describe(v) +
                        u" (indexes start at 0).");
          out->Own(v.list()[size_t(d)]);
          return true;
        }
        if (!v.is_list()) return Fail(u"Cannot index " + Describe(v) + u"; it is not a list.");
        // [FIRST] and [LAST] of an empty list give missing value, whereas a numeric index outside
        // the list is a failure.
        if (v.list().empty()) {
          out->Own(Value::MissingValue());
          return true;
        }
        out->Own(e.index_kind == Expr::kFirst ? v.list().front() : v.list().back());
        return true;
      }
    }
    return Fail(u"Unknown expression.");
  }

  // Text of v folded by the comparison's options (the constant's precomputed folding
  // when v is the comparison's constant right side).
  std::u16string FoldedText(const PredicateNode& n, const Value& v, bool is_rhs_const) {
    if (is_rhs_const && n.rhs_folded) return *n.rhs_folded;
    return Folded(v.text(), n.options);
  }

  bool Equal(const PredicateNode& n, const Value& a, const Value& b, bool b_const = false) {
    // Unlike Order, this has an answer for values of different kinds and cannot fail. The options
    // apply when both sides are texts; texts inside lists or records go through ValuesEqual
    // without folding.
    if (a.is_number() && b.is_number()) return CompareNumbers(a, b) == 0;
    if (a.is_text() && b.is_text()) {
      if (!n.options.any()) return a.text() == b.text();
      return Folded(a.text(), n.options) == FoldedText(n, b, b_const);
    }
    return ValuesEqual(a, b);
  }

  // The order of two values, or nothing (with the reason) when they cannot be ordered.
  std::optional<int> Order(const PredicateNode& n, const Value& a, const Value& b, bool b_const) {
    if (a.is_number() && b.is_number()) return CompareNumbers(a, b);
    if (a.is_text() && b.is_text()) {
      // Built on first use and shared by later comparisons, so ordering many items does not
      // construct it again.
      static const TextOrdering plain(kOrderPlain);
      if (!n.options.any()) return plain.Compare(a.text(), b.text());
      return plain.Compare(Folded(a.text(), n.options), FoldedText(n, b, b_const));
    }
    if (a.is_date() && b.is_date())
      return a.date().seconds < b.date().seconds ? -1 : (a.date().seconds > b.date().seconds ? 1 : 0);
    Fail(u"Cannot compare " + Describe(a) + u" with " + Describe(b) + u" in " + Quote(n.source) +
         u"; only two numbers, two texts or two dates can be ordered.");
    return std::nullopt;
  }

  bool NeedTexts(const PredicateNode& n, const Value& a, const Value& b) {
    return Fail(u"Cannot use " + std::u16string(OpName(n.op)) + u" on " + Describe(a) + u" and " +
                Describe(b) + u" in " + Quote(n.source) + u"; both sides must be texts.");
  }

  bool Matches(const PredicateNode& n, const std::u16string& text, const std::u16string& pattern) {
    // A constant pattern was compiled during parsing and passes straight through. A pattern read
    // from the item is compiled again only when its text differs from the previous one.
    if (!n.regex || n.regex_text != pattern) {
      std::u16string why;
      if (!Parser::CompilePattern(n, pattern, &why)) return Fail(u"In " + Quote(n.source) + u", " + why + u".");
    }
    // Both input and the matcher refer to the caller's text without copying it, so text has to
    // stay unchanged until matches() returns. The next call resets the matcher before using it.
    icu::UnicodeString input(false, text.data(), int32_t(text.size()));
    n.matcher->reset(input);
    UErrorCode e = U_ZERO_ERROR;
    // matches() demands that the pattern cover the whole text: "b" does not match "abc", but
    // ".*b.*" does.
    bool m = n.matcher->matches(e);
    if (e == U_REGEX_TIME_OUT)
      return Fail(u"The pattern " + Quote(pattern) + u" of MATCHES took too long on " +
                  Describe(Value::Text(text)) + u" in " + Quote(n.source) + u".");
    if (U_FAILURE(e))
      return Fail(u"The pattern " + Quote(pattern) + u" failed on " + Describe(Value::Text(text)) +
                  u" (" + FromUtf8(u_errorName(e)) + u").");
    // The answer goes through a member because the return value is taken by success or failure;
    // read it right after a successful call.
    match_ = m;
    return true;
  }

  // One comparison of two values, without the aggregate modifier.
  bool CompareOne(const PredicateNode& n, const Value& a, const Value& b, bool b_const, bool* out) {
    switch (n.op) {
      case Op::kEq: *out = Equal(n, a, b, b_const); return true;
      case Op::kNe: *out = !Equal(n, a, b, b_const); return true;
      case Op::kLt:
      case Op::kLe:
      case Op::kGt:
      case Op::kGe: {
        // Comparing with missing value is false, not a failure, so for an absent key both "a < 1"
        // and "a >= 1" are false, while "NOT a < 1" is true.
        if (a.is_missing() || b.is_missing()) {
          *out = false;
          return true;
        }
        auto c = Order(n, a, b, b_const);
        if (!c) return false;
        *out = n.op == Op::kLt ? *c < 0 : n.op == Op::kLe ? *c <= 0 : n.op == Op::kGt ? *c > 0 : *c >= 0;
        return true;
      }
      case Op::kBetween: {
        if (!b.is_list() || b.list().size() != 2)
          return Fail(u"BETWEEN needs a list of two values on its right, not " + Describe(b) + u", in " +
                      Quote(n.source) + u".");
        const Value &lo = b.list()[0], &hi = b.list()[1];
        if (a.is_missing() || lo.is_missing() || hi.is_missing()) {
          *out = false;
          return true;
        }
        // Both bounds are included: 5 BETWEEN {1, 5} gives an order of 1 and 0 and holds. Reversed
        // bounds are not swapped, so 3 BETWEEN {5, 1} is false. The last argument is false because
        // a bound is a member of the right side, not the right side itself.
        auto c1 = Order(n, a, lo, false);
        if (!c1) return false;
        auto c2 = Order(n, a, hi, false);
        if (!c2) return false;
        *out = *c1 >= 0 && *c2 <= 0;
        return true;
      }
      case Op::kBegins:
      case Op::kEnds:
      case Op::kLike:
      case Op::kMatches: {
        if (a.is_missing() || b.is_missing()) {
          *out = false;
          return true;
        }
        if (!a.is_text() || !b.is_text()) return NeedTexts(n, a, b);
        if (n.op == Op::kMatches) {
          // [d] strips the marks of the text only; case is the pattern's flag.
          std::u16string text = n.options.fold_diacritics ? Folded(a.text(), Options{false, true}) : a.text();
          if (!Matches(n, text, b.text())) return false;
          *out = match_;
          return true;
        }
        if (n.op == Op::kBegins && !n.options.fold_diacritics && b_const && n.rhs_folded) {
          // The common BEGINSWITH[c] "prefix": compare in place while the text is ASCII.
          const std::u16string &t = a.text(), &y = *n.rhs_folded;
          // With the folded prefix "ab" and the text "ABC", 'A' and 'B' are lowered and match, i
          // reaches 2 and the answer is true. A differing ASCII pair or a text that ends early
          // gives false. If a unit outside ASCII stopped the loop, nothing is decided and the full
          // folding below takes over.
          size_t i = 0;
          for (; i < y.size() && i < t.size() && t[i] < 0x80 && y[i] < 0x80; ++i) {
            char16_t c = t[i];
            if (n.options.fold_case && c >= 'A' && c <= 'Z') c = char16_t(c + 32);
            if (c != y[i]) break;
          }
          if (i == y.size() || (i < y.size() && i < t.size() && t[i] < 0x80 && y[i] < 0x80) ||
              i == t.size()) {
            *out = i == y.size();
            return true;
          }
        }
        std::u16string x = Folded(a.text(), n.options), y = FoldedText(n, b, b_const);
        if (n.op == Op::kBegins) {
          *out = x.size() >= y.size() && x.compare(0, y.size(), y) == 0;
        } else if (n.op == Op::kEnds) {
          *out = x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0;
        } else {
          *out = Like(x, y);
        }
        return true;
      }
      case Op::kContains: {
        // A list on the left is tested for an equal member, and since this comes before the check
        // for missing value, a missing right side is compared with the members too.
        if (a.is_list()) {
          *out = false;
          for (const Value& m : a.list())
            if (Equal(n, m, b)) *out = true;
          return true;
        }
        if (a.is_missing() || b.is_missing()) {
          *out = false;
          return true;
        }
        if (!a.is_text() || !b.is_text()) return NeedTexts(n, a, b);
        *out = Folded(a.text(), n.options).find(FoldedText(n, b, b_const)) != std::u16string::npos;
        return true;
      }
      case Op::kIn: {
        if (b.is_list()) {
          *out = false;
          for (const Value& m : b.list()) {
            if (Equal(n, a, m)) {
              *out = true;
              break;
            }
          }
          return true;
        }
        if (b.is_missing()) {
          *out = false;
          return true;
        }
        // For two texts IN is CONTAINS with the sides exchanged: "b" IN "abc" holds. A list on the
        // right is instead searched for an equal member.
        if (b.is_text()) {
          if (a.is_missing()) {
            *out = false;
            return true;
          }
          if (!a.is_text()) return NeedTexts(n, a, b);
          *out = FoldedText(n, b, b_const).find(Folded(a.text(), n.options)) != std::u16string::npos;
          return true;
        }
        return Fail(u"IN needs a list or a text on its right, not " + Describe(b) + u", in " +
                    Quote(n.source) + u".");
      }
    }
    return Fail(u"Unknown operator.");
  }

  bool Compare(const PredicateNode& n, bool* out) {
    Slot l, r;
    if (!Eval(*n.lhs, &l) || !Eval(*n.rhs, &r)) return false;
    const Value &a = l.get(), &b = r.get();
    bool b_const = n.rhs->kind == Expr::kConst;
    if (n.modifier == PredicateNode::kDirect) return CompareOne(n, a, b, b_const, out);
    static const List kEmpty;
    // A missing left side counts as an empty list, so ANY is false while ALL and NONE are true.
    // Another value that is not a list is a failure.
    const List* members = a.is_list() ? &a.list() : (a.is_missing() ? &kEmpty : nullptr);
    if (!members)
      return Fail(u"The left side of ANY, SOME, ALL or NONE must be a list, not " + Describe(a) + u", in " +
                  Quote(n.source) + u".");
    // These starting values are the answers for no members. For ANY {1, 5} > 3, the 1 leaves any
    // false, the 5 makes it true and the loop stops; NONE would stop at the same point with false.
    // Members after the stop are not compared, so they cannot cause a failure.
    bool any = false, all = true;
    for (const Value& m : *members) {
      bool h;
      if (!CompareOne(n, m, b, b_const, &h)) return false;
      any = any || h;
      all = all && h;
      if (n.modifier != PredicateNode::kAll && any) break;
      if (n.modifier == PredicateNode::kAll && !all) break;
    }
    *out = n.modifier == PredicateNode::kAny ? any : n.modifier == PredicateNode::kAll ? all : !any;
    return true;
  }

  const Value& self_;
  std::u16string* reason_;
  bool match_ = false;
};

}  // namespace

// ------------------------------------------------------------------ Predicate

Predicate::~Predicate() = default;

// Returns null and sets reason when the text cannot be parsed. Positions in the reason count from
// 1: in "a ! 1" the "!" has offset 2 and is reported at character 3. The predicate keeps its own
// copy of the format text.
std::unique_ptr<Predicate> Predicate::Parse(std::u16string_view format, const List& arguments,
                                            std::u16string* reason) {
  Parser parser(format, Lexer(format).Run(), arguments);
  std::unique_ptr<PredicateNode> root = parser.Run();
  if (!root) {
    std::u16string where = parser.problem_pos() == std::u16string::npos
                               ? u"at the end"
                               : u"at character " + Number(parser.problem_pos() + 1);
    *reason = u"Unable to parse the predicate " + Quote(format) + u": " + parser.problem() + u" " + where + u".";
    return nullptr;
  }
  std::unique_ptr<Predicate> p(new Predicate());
  p->format_ = std::u16string(format);
  p->root_ = std::move(root);
  return p;
}

bool Predicate::Evaluate(const Value& item, bool* holds, std::u16string* reason) const {
  // The evaluator lives for this one item, while compiled patterns stay in the tree for the next.
  // Use holds only when the call returned true, since an earlier part of an AND or OR may have
  // written it before a later one failed.
  Evaluator e(item, reason);
  return e.Holds(*root_, holds);
}

}  // namespace tovrin
