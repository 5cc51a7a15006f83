/*
 * Evaluates PDF functions of types 0 (sampled), 2 (exponential), 3 (stitching) and 4 (calculator
 * programs) from their dictionaries. The TPDFFunction constructor reads Domain and Range, then the
 * entries of its type, and fails through Assert on malformed or oversized entries. Evaluate clamps
 * the inputs to Domain, runs the type's evaluation, clamps to Range and turns non-finite results
 * into 0. A type 4 stream is parsed once into numbered instruction blocks that execute runs
 * recursively on a typed value stack; any run-time failure is thrown as CalcFailure and turned
 * into false by Run. PDFFunctionFactory keeps each function on its dictionary's AttachedObject, so
 * repeated lookups and stitching parts reuse one instance.
 */
#include "pdf/UnitPDFFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>

#include "pdf/UnitPDFUtilities.h"
#include "platform/core/NumberConversion.h"

namespace px {

// ---------------------------------------------------------------------------
// Calculator programs (type 4)

namespace {

// Number and Boolean push their literal, If and IfElse run sub-blocks, and every other value is an
// operator listed in CalcOperators.
enum class CalcOp : uint8_t {
  Number, Boolean, If, IfElse,
  Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt, Sub,
  Truncate, And, Bitshift, Eq, Ge, Gt, Le, Lt, Ne, Not, Or, Xor, Copy, Dup, Exch, Index, Pop, Roll,
};

struct CalcOperatorName {
  std::string_view name;
  CalcOp op;
};

// Searched linearly by parseBlock; a token that is not listed here and is not a number, "true",
// "false", "if" or "ifelse" makes the whole program fail to parse.
constexpr CalcOperatorName CalcOperators[] = {
    {"abs", CalcOp::Abs},         {"add", CalcOp::Add},       {"atan", CalcOp::Atan},   {"ceiling", CalcOp::Ceiling},
    {"cos", CalcOp::Cos},         {"cvi", CalcOp::Cvi},       {"cvr", CalcOp::Cvr},     {"div", CalcOp::Div},
    {"exp", CalcOp::Exp},         {"floor", CalcOp::Floor},   {"idiv", CalcOp::Idiv},   {"ln", CalcOp::Ln},
    {"log", CalcOp::Log},         {"mod", CalcOp::Mod},       {"mul", CalcOp::Mul},     {"neg", CalcOp::Neg},
    {"round", CalcOp::Round},     {"sin", CalcOp::Sin},       {"sqrt", CalcOp::Sqrt},   {"sub", CalcOp::Sub},
    {"truncate", CalcOp::Truncate}, {"and", CalcOp::And},     {"bitshift", CalcOp::Bitshift}, {"eq", CalcOp::Eq},
    {"ge", CalcOp::Ge},           {"gt", CalcOp::Gt},         {"le", CalcOp::Le},       {"lt", CalcOp::Lt},
    {"ne", CalcOp::Ne},           {"not", CalcOp::Not},       {"or", CalcOp::Or},       {"xor", CalcOp::Xor},
    {"copy", CalcOp::Copy},       {"dup", CalcOp::Dup},       {"exch", CalcOp::Exch},   {"index", CalcOp::Index},
    {"pop", CalcOp::Pop},         {"roll", CalcOp::Roll},
};

struct CalcInstruction {
  CalcOp op;
  bool integer = false;  // a Number that was written without a fraction
  double value = 0;      // Number and Boolean
  // Indices into blocks_: block1 runs when the condition is true, block2 (IfElse only) when it is
  // false.
  int32_t block1 = -1, block2 = -1;  // If, IfElse
};

// Deeper blocks than this make the program fail to parse; execution follows
// the blocks, so it is bounded the same way.
constexpr int MaxCalcNesting = 64;
// The operand stack of the calculator language holds at most 100 entries.
constexpr size_t MaxCalcStack = 100;

// Thrown by every run-time check and caught only in Run, which then returns false.
struct CalcFailure {};

struct CalcValue {
  double value;
  // Booleans are stored as 1 or 0; integers stay exact in the double because they are kept within
  // 32 bits.
  uint8_t kind;  // 0 real, 1 integer, 2 Boolean
};

}  // namespace

class TPDFCalculatorProgram {
 public:
  // Nil when the text is not a well-formed program.
  static std::unique_ptr<TPDFCalculatorProgram> Parse(const TPDFBuffer& text);
  // False when the program fails at run time (a wrong operand, too few or too
  // many values on the stack).
  bool Run(const std::vector<float>& inputs, std::vector<float>& outputs, int32_t outputCount) const;

 private:
  bool parseBlock(const TPDFBuffer& text, size_t& pos, int depth, int32_t& block);
  void execute(int32_t block, std::vector<CalcValue>& stack) const;

  // Index 0 is always the main block: Parse calls parseBlock first, and each block takes its index
  // before its sub-blocks are read, so a parent's index is always lower than its children's.
  std::vector<std::vector<CalcInstruction>> blocks_;
};

namespace {

// A token ends at any of these, so in "1%x" the number ends at the comment.
bool isCalcDelimiter(uint8_t c) { return IsPDFWhiteSpace(c) || c == '{' || c == '}' || c == '%'; }

// A comment runs to the line break, which the loop then meets as its next character.
void skipCalcSpace(const TPDFBuffer& text, size_t& pos) {
  while (pos < text.size()) {
    if (IsPDFWhiteSpace(text[pos])) {
      ++pos;
    } else if (text[pos] == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
}

// A number token: optional sign, digits, optional fraction and exponent.
bool parseCalcNumber(std::string_view token, double& value, bool& integer) {
  size_t k = 0;
  if (k < token.size() && (token[k] == '+' || token[k] == '-')) ++k;
  // Counts integer and fraction digits together: ".5" and "5." pass, while "." and "-" alone fail.
  size_t digits = 0;
  integer = true;
  while (k < token.size() && token[k] >= '0' && token[k] <= '9') ++k, ++digits;
  if (k < token.size() && token[k] == '.') {
    integer = false;
    ++k;
    while (k < token.size() && token[k] >= '0' && token[k] <= '9') ++k, ++digits;
  }
  if (digits == 0) return false;
  if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
    integer = false;
    ++k;
    if (k < token.size() && (token[k] == '+' || token[k] == '-')) ++k;
    size_t exponent = 0;
    while (k < token.size() && token[k] >= '0' && token[k] <= '9') ++k, ++exponent;
    // An exponent needs at least one digit: "1e" and "1e+" fail.
    if (exponent == 0) return false;
  }
  if (k != token.size()) return false;
  if (!TryInvariantStrToFloat(token, value)) return false;
  // A whole number outside 32 bits becomes a real: "3000000000" is pushed as a real, not an
  // integer.
  if (integer && (value < INT32_MIN || value > INT32_MAX)) integer = false;
  return true;
}

}  // namespace

std::unique_ptr<TPDFCalculatorProgram> TPDFCalculatorProgram::Parse(const TPDFBuffer& text) {
  auto program = std::make_unique<TPDFCalculatorProgram>();
  size_t pos = 0;
  skipCalcSpace(text, pos);
  // The whole text must be one braced block, with only white space or comments around it: "{1 add}
  // x" fails at the final check.
  if (pos >= text.size() || text[pos] != '{') return nullptr;
  ++pos;
  int32_t main = -1;
  if (!program->parseBlock(text, pos, 0, main)) return nullptr;
  skipCalcSpace(text, pos);
  if (pos != text.size()) return nullptr;
  return program;
}

// Reads the instructions after a "{" up to its "}"; sub-blocks must be
// followed by "if" (one) or "ifelse" (two).
bool TPDFCalculatorProgram::parseBlock(const TPDFBuffer& text, size_t& pos, int depth, int32_t& block) {
  // The outer block has depth 0, so 64 levels of blocks parse and a 65th fails.
  if (depth >= MaxCalcNesting) return false;
  // The block is referred to by index from here on, because the recursive calls append to blocks_
  // and may move its storage.
  block = static_cast<int32_t>(blocks_.size());
  blocks_.emplace_back();
  // Sub-blocks read but not yet claimed by "if" or "ifelse"; there are never more than two.
  std::vector<int32_t> pending;
  for (;;) {
    skipCalcSpace(text, pos);
    if (pos >= text.size()) return false;
    const uint8_t c = text[pos];
    if (c == '}') {
      ++pos;
      // A block that ends with unclaimed sub-blocks fails: "{ {1} }" is rejected.
      return pending.empty();
    }
    if (c == '{') {
      ++pos;
      // A third block in a row could be claimed by neither operator, so it fails at once.
      if (pending.size() >= 2) return false;
      int32_t sub = -1;
      if (!parseBlock(text, pos, depth + 1, sub)) return false;
      pending.push_back(sub);
      continue;
    }
    const size_t start = pos;
    while (pos < text.size() && !isCalcDelimiter(text[pos])) ++pos;
    // Never empty: white space, comments and braces were handled above, so at least one token
    // character is consumed.
    const std::string_view token(reinterpret_cast<const char*>(text.data()) + start, pos - start);
    CalcInstruction instruction{CalcOp::Number};
    if (token == "if" || token == "ifelse") {
      const size_t needed = token == "if" ? 1 : 2;
      // The count must match exactly: "{1} {2} if" and "{1} ifelse" both fail.
      if (pending.size() != needed) return false;
      instruction.op = token == "if" ? CalcOp::If : CalcOp::IfElse;
      instruction.block1 = pending[0];
      if (needed == 2) instruction.block2 = pending[1];
      pending.clear();
    } else if (!pending.empty()) {
      return false;
    } else if (token == "true" || token == "false") {
      instruction.op = CalcOp::Boolean;
      instruction.value = token == "true" ? 1 : 0;
    } else if (!parseCalcNumber(token, instruction.value, instruction.integer)) {
      auto found = std::find_if(std::begin(CalcOperators), std::end(CalcOperators),
                                [&](const CalcOperatorName& entry) { return entry.name == token; });
      if (found == std::end(CalcOperators)) return false;
      instruction.op = found->op;
    }
    blocks_[block].push_back(instruction);
  }
}

namespace {

CalcValue pop(std::vector<CalcValue>& stack) {
  if (stack.empty()) throw CalcFailure{};
  CalcValue value = stack.back();
  stack.pop_back();
  return value;
}

// Accepts integers and reals alike; a Boolean fails.
double popNumber(std::vector<CalcValue>& stack) {
  CalcValue value = pop(stack);
  if (value.kind == 2) throw CalcFailure{};
  return value.value;
}

// Only integer kinds pass, so a real 2.0 fails here even though its value is whole.
int64_t popInteger(std::vector<CalcValue>& stack) {
  CalcValue value = pop(stack);
  if (value.kind != 1) throw CalcFailure{};
  return static_cast<int64_t>(value.value);
}

void push(std::vector<CalcValue>& stack, CalcValue value) {
  // The 100-entry limit and the finiteness check catch every push, so a product like 1e200 1e200
  // mul fails the run instead of producing infinity.
  if (stack.size() >= MaxCalcStack || !std::isfinite(value.value)) throw CalcFailure{};
  stack.push_back(value);
}

void pushReal(std::vector<CalcValue>& stack, double value) { push(stack, {value, 0}); }

// An integer result stays an integer while it fits in 32 bits.
void pushArithmetic(std::vector<CalcValue>& stack, double value, bool integers) {
  // Example: 2147483647 1 add gives 2147483648, which is pushed as a real.
  const bool fits = integers && value >= INT32_MIN && value <= INT32_MAX;
  push(stack, {value, static_cast<uint8_t>(fits ? 1 : 0)});
}

double degrees(double radians) {
  double angle = radians * 180.0 / std::numbers::pi;
  // Results lie in [0, 360): atan2 of -1 over 0 is -90 degrees, returned as 270.
  return angle < 0 ? angle + 360.0 : angle;
}

}  // namespace

// Runs the block's instructions in order on the shared stack; recursion through If and IfElse is
// no deeper than the parse-time nesting.
void TPDFCalculatorProgram::execute(int32_t block, std::vector<CalcValue>& stack) const {
  for (const CalcInstruction& in : blocks_[block]) {
    switch (in.op) {
      case CalcOp::Number: push(stack, {in.value, static_cast<uint8_t>(in.integer ? 1 : 0)}); break;
      case CalcOp::Boolean: push(stack, {in.value, 2}); break;
      case CalcOp::If: {
        CalcValue condition = pop(stack);
        // The condition must be a Boolean: 1 {..} if fails.
        if (condition.kind != 2) throw CalcFailure{};
        if (condition.value != 0) execute(in.block1, stack);
        break;
      }
      case CalcOp::IfElse: {
        CalcValue condition = pop(stack);
        if (condition.kind != 2) throw CalcFailure{};
        execute(condition.value != 0 ? in.block1 : in.block2, stack);
        break;
      }
      case CalcOp::Abs:
      case CalcOp::Neg: {
        CalcValue a = pop(stack);
        if (a.kind == 2) throw CalcFailure{};
        // abs of -2147483648 gives 2147483648, which pushArithmetic turns into a real.
        pushArithmetic(stack, in.op == CalcOp::Abs ? std::fabs(a.value) : -a.value, a.kind == 1);
        break;
      }
      case CalcOp::Add:
      case CalcOp::Sub:
      case CalcOp::Mul: {
        // The top value is the right operand: "5 3 sub" gives 2.
        CalcValue b = pop(stack), a = pop(stack);
        if (a.kind == 2 || b.kind == 2) throw CalcFailure{};
        const double r = in.op == CalcOp::Add ? a.value + b.value
                         : in.op == CalcOp::Sub ? a.value - b.value
                                                : a.value * b.value;
        pushArithmetic(stack, r, a.kind == 1 && b.kind == 1);
        break;
      }
      case CalcOp::Div: {
        double b = popNumber(stack), a = popNumber(stack);
        if (b == 0) throw CalcFailure{};
        // Always a real: "4 2 div" pushes the real 2.0.
        pushReal(stack, a / b);
        break;
      }
      case CalcOp::Idiv:
      case CalcOp::Mod: {
        // Integer-only, with C++ division truncating toward zero: "-7 2 idiv" gives -3 and "-7 2
        // mod" gives -1; -2147483648 -1 idiv gives 2147483648 as a real.
        int64_t b = popInteger(stack), a = popInteger(stack);
        if (b == 0) throw CalcFailure{};
        pushArithmetic(stack, static_cast<double>(in.op == CalcOp::Idiv ? a / b : a % b), true);
        break;
      }
      case CalcOp::Atan: {
        double den = popNumber(stack), num = popNumber(stack);
        // Both operands zero has no angle and fails.
        if (num == 0 && den == 0) throw CalcFailure{};
        pushReal(stack, degrees(std::atan2(num, den)));
        break;
      }
      // The angles of cos and sin are in degrees.
      case CalcOp::Cos: pushReal(stack, std::cos(popNumber(stack) * std::numbers::pi / 180.0)); break;
      case CalcOp::Sin: pushReal(stack, std::sin(popNumber(stack) * std::numbers::pi / 180.0)); break;
      case CalcOp::Exp: {
        double exponent = popNumber(stack), base = popNumber(stack);
        // A negative base with a fractional exponent yields NaN, which push rejects, so "-8 0.5
        // exp" fails the run.
        pushReal(stack, std::pow(base, exponent));
        break;
      }
      case CalcOp::Ln:
      case CalcOp::Log: {
        double a = popNumber(stack);
        if (a <= 0) throw CalcFailure{};
        pushReal(stack, in.op == CalcOp::Ln ? std::log(a) : std::log10(a));
        break;
      }
      case CalcOp::Sqrt: {
        double a = popNumber(stack);
        if (a < 0) throw CalcFailure{};
        pushReal(stack, std::sqrt(a));
        break;
      }
      case CalcOp::Ceiling:
      case CalcOp::Floor:
      case CalcOp::Round:
      case CalcOp::Truncate: {
        CalcValue a = pop(stack);
        if (a.kind == 2) throw CalcFailure{};
        // round takes the floor of the value plus one half, so -2.5 rounds to -2; the result keeps
        // the operand's kind, so rounding a real still gives a real.
        double r = in.op == CalcOp::Ceiling ? std::ceil(a.value)
                   : in.op == CalcOp::Floor ? std::floor(a.value)
                   : in.op == CalcOp::Round ? std::floor(a.value + 0.5)
                                            : std::trunc(a.value);
        push(stack, {r, a.kind});
        break;
      }
      case CalcOp::Cvi: {
        // Truncates toward zero: 3.7 gives 3 and -3.7 gives -3; a result outside 32 bits fails.
        double r = std::trunc(popNumber(stack));
        if (r < INT32_MIN || r > INT32_MAX) throw CalcFailure{};
        push(stack, {r, 1});
        break;
      }
      case CalcOp::Cvr: pushReal(stack, popNumber(stack)); break;
      case CalcOp::Eq:
      case CalcOp::Ne: {
        CalcValue b = pop(stack), a = pop(stack);
        // Numbers compare with numbers across kinds (1 and 1.0 are equal) and Booleans with
        // Booleans; mixing a Boolean with a number fails.
        if ((a.kind == 2) != (b.kind == 2)) throw CalcFailure{};
        const bool equal = a.value == b.value;
        push(stack, {(in.op == CalcOp::Eq) == equal ? 1.0 : 0.0, 2});
        break;
      }
      case CalcOp::Ge:
      case CalcOp::Gt:
      case CalcOp::Le:
      case CalcOp::Lt: {
        // Booleans fail here through popNumber; only numbers are ordered.
        double b = popNumber(stack), a = popNumber(stack);
        bool r = in.op == CalcOp::Ge ? a >= b : in.op == CalcOp::Gt ? a > b : in.op == CalcOp::Le ? a <= b : a < b;
        push(stack, {r ? 1.0 : 0.0, 2});
        break;
      }
      case CalcOp::And:
      case CalcOp::Or:
      case CalcOp::Xor: {
        CalcValue b = pop(stack), a = pop(stack);
        // Both operands must be integers or both Booleans; since Booleans are 1 or 0, the bitwise
        // result is the logical one and keeps the Boolean kind.
        if (a.kind != b.kind || a.kind == 0) throw CalcFailure{};
        const auto x = static_cast<int32_t>(a.value), y = static_cast<int32_t>(b.value);
        const int32_t r = in.op == CalcOp::And ? (x & y) : in.op == CalcOp::Or ? (x | y) : (x ^ y);
        push(stack, {static_cast<double>(r), a.kind});
        break;
      }
      case CalcOp::Not: {
        CalcValue a = pop(stack);
        if (a.kind == 0) throw CalcFailure{};
        // A Boolean is flipped, an integer complemented bitwise: 0 not gives -1.
        if (a.kind == 2)
          push(stack, {a.value != 0 ? 0.0 : 1.0, 2});
        else
          push(stack, {static_cast<double>(~static_cast<int32_t>(a.value)), 1});
        break;
      }
      case CalcOp::Bitshift: {
        // The shift is the top value; positive counts shift left, negative ones shift right
        // without sign extension, and 32 or more either way gives 0. Example: -8 -1 bitshift gives
        // 2147483644, and 1 31 bitshift gives -2147483648.
        int64_t shift = popInteger(stack);
        auto a = static_cast<uint32_t>(static_cast<int32_t>(popInteger(stack)));
        uint32_t r = shift >= 32 || shift <= -32 ? 0 : shift >= 0 ? a << shift : a >> -shift;
        push(stack, {static_cast<double>(static_cast<int32_t>(r)), 1});
        break;
      }
      case CalcOp::Copy: {
        int64_t n = popInteger(stack);
        // Duplicates the top n values in order: 1 2 3 2 copy leaves 1 2 3 2 3; 0 copy does
        // nothing.
        if (n < 0 || n > static_cast<int64_t>(stack.size())) throw CalcFailure{};
        const size_t from = stack.size() - static_cast<size_t>(n);
        for (size_t k = 0; k < static_cast<size_t>(n); ++k) push(stack, stack[from + k]);
        break;
      }
      case CalcOp::Dup: {
        CalcValue a = pop(stack);
        push(stack, a);
        push(stack, a);
        break;
      }
      case CalcOp::Exch: {
        CalcValue b = pop(stack), a = pop(stack);
        push(stack, b);
        push(stack, a);
        break;
      }
      case CalcOp::Index: {
        int64_t n = popInteger(stack);
        // 0 index copies the top value, 1 index the one below it, and so on.
        if (n < 0 || n >= static_cast<int64_t>(stack.size())) throw CalcFailure{};
        push(stack, stack[stack.size() - 1 - static_cast<size_t>(n)]);
        break;
      }
      case CalcOp::Pop: pop(stack); break;
      case CalcOp::Roll: {
        // j is the top operand and n the one below it.
        int64_t j = popInteger(stack), n = popInteger(stack);
        if (n < 0 || n > static_cast<int64_t>(stack.size())) throw CalcFailure{};
        // This also keeps the modulo below from dividing by zero.
        if (n == 0) break;
        // Positive j moves the top values down ("upward" in the language's
        // terms: toward the top of the stack), negative j the other way.
        j %= n;
        if (j < 0) j += n;
        // Example: 1 2 3 3 1 roll leaves 3 1 2; 3 -1 roll makes j 2 and leaves 2 3 1.
        std::rotate(stack.end() - n, stack.end() - j, stack.end());
        break;
      }
    }
  }
}

bool TPDFCalculatorProgram::Run(const std::vector<float>& inputs, std::vector<float>& outputs,
                                int32_t outputCount) const {
  std::vector<CalcValue> stack;
  stack.reserve(MaxCalcStack);
  try {
    // Inputs are pushed as reals even when whole, so integer-only operators like idiv or bitshift
    // fail on an input unless cvi is applied first.
    for (float input : inputs) pushReal(stack, input);
    execute(0, stack);
  } catch (const CalcFailure&) {
    return false;
  }
  // The outputs are the top outputCount values, deepest first; values below them are ignored.
  if (stack.size() < static_cast<size_t>(outputCount)) return false;
  outputs.resize(outputCount);
  const size_t first = stack.size() - static_cast<size_t>(outputCount);
  for (int32_t k = 0; k < outputCount; ++k) {
    // A Boolean among the outputs fails the whole run.
    if (stack[first + k].kind == 2) return false;
    outputs[k] = static_cast<float>(stack[first + k].value);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Functions

namespace {

// The numbers of an array entry, references resolved; nil when the key is
// missing. An element that is no number fails the assertion.
bool readNumbers(TPDFCollection* collection, TPDFDictionary* dictionary, std::string_view key,
                 std::vector<float>& values, bool required = false) {
  TPDFArray* array = required ? dictionary->GetRequiredObject<TPDFArray>(collection, key)
                              : dictionary->GetObject<TPDFArray>(collection, key);
  if (!array) return false;
  // The length is checked before any element is read, so a huge array is rejected without reading
  // it.
  Assert(array->Count() <= 2 * MaxFunctionValues, "Function array too long");
  values.clear();
  for (int32_t k = 0; k < array->Count(); ++k) {
    auto* number = dynamic_cast<TPDFNumeric*>(array->GetObject(collection, k));
    Assert(number != nullptr, "Function array holds a value that is not a number");
    values.push_back(static_cast<float>(number->AsFloat()));
  }
  return true;
}

void splitPairs(const std::vector<float>& values, std::vector<float>& minima, std::vector<float>& maxima) {
  minima.clear();
  maxima.clear();
  // A trailing odd value is dropped; the callers assert an even count first.
  for (size_t k = 0; k + 1 < values.size(); k += 2) {
    minima.push_back(values[k]);
    maxima.push_back(values[k + 1]);
  }
}

float clampTo(float value, float low, float high) {
  // NaN goes to the lower bound.
  if (std::isnan(value)) return low;
  return value < low ? low : value > high ? high : value;
}

}  // namespace

TPDFFunction::TPDFFunction(TPDFCollection* collection, TPDFDictionary* dictionary) {
  Assert(collection != nullptr && dictionary != nullptr, "TPDFFunction needs a collection and a dictionary");
  // -1 stands for a missing FunctionType: it passes the first assertion and fails the second as
  // unsupported, while type 1 or any other number fails as invalid.
  FunctionType = dictionary->GetInteger(collection, "FunctionType", -1);
  Assert(FunctionType == -1 || FunctionType == 0 || FunctionType == 2 || FunctionType == 3 || FunctionType == 4,
         "Invalid function type");
  Assert(FunctionType != -1, "Unsupported function type");

  std::vector<float> values;
  readNumbers(collection, dictionary, "Domain", values, true);
  Assert(values.size() % 2 == 0, "Function Domain has an odd count");
  splitPairs(values, DomainMin, DomainMax);

  if (readNumbers(collection, dictionary, "Range", values)) {
    Assert(values.size() % 2 == 0, "Function Range has an odd count");
    splitPairs(values, RangeMin, RangeMax);
    HasRange = true;
    // Types 2 and 3 may leave this unset here and derive it from C0, C1 or their parts.
    outputCount_ = static_cast<int32_t>(RangeMin.size());
  }
  Assert(HasRange || FunctionType == 2 || FunctionType == 3, "Function Range required");

  switch (FunctionType) {
    case 0: readSampled(collection, dictionary); break;
    case 2: readExponential(collection, dictionary); break;
    case 3: readStitching(collection, dictionary); break;
    case 4:
      // When StreamState is 0, program_ stays nil and Evaluate passes the first input on.
      if (dictionary->StreamState() != 0) {
        dictionary->SetStreamState(2, collection);
        program_ = TPDFCalculatorProgram::Parse(dictionary->StreamData());
      }
      break;
  }
}

TPDFFunction::~TPDFFunction() = default;

void TPDFFunction::readExponential(TPDFCollection* collection, TPDFDictionary* dictionary) {
  Assert(InputCount() == 1, "Exponential function needs one input");
  std::vector<float> c1;
  // C1 is read first so that, without Range and C0, its length can set the output count: C1 [1 0
  // 0] then makes three outputs, and the assertion below fails because C0 is required for them.
  const bool hasC1 = readNumbers(collection, dictionary, "C1", c1);
  if (readNumbers(collection, dictionary, "C0", C0)) {
    if (!HasRange) outputCount_ = static_cast<int32_t>(C0.size());
    Assert(static_cast<int32_t>(C0.size()) == outputCount_, "Function C0 does not match the outputs");
  } else {
    // C0 and C1 default to [0] and [1]: without Range, C0 or C1 the function
    // has one output, as a tint transform from 0 to 1 usually does.
    if (!HasRange) outputCount_ = hasC1 ? static_cast<int32_t>(c1.size()) : 1;
    Assert(outputCount_ == 1, "Function C0 required for more than one output");
    C0 = {0};
  }
  if (hasC1) {
    Assert(static_cast<int32_t>(c1.size()) == outputCount_, "Function C1 does not match the outputs");
  } else {
    Assert(outputCount_ == 1, "Function C1 required for more than one output");
    c1 = {1};
  }
  C1MinusC0.resize(c1.size());
  // Kept as a difference so Evaluate computes C0 + x^N * (C1 - C0) with one multiply per output.
  for (size_t k = 0; k < c1.size(); ++k) C1MinusC0[k] = c1[k] - C0[k];
  N = static_cast<float>(dictionary->GetRequiredObject<TPDFNumeric>(collection, "N")->AsFloat());
}

void TPDFFunction::readSampled(TPDFCollection* collection, TPDFDictionary* dictionary) {
  TPDFArray* size = dictionary->GetRequiredObject<TPDFArray>(collection, "Size");
  Assert(size->Count() == InputCount(), "Function Size does not match the inputs");
  Assert(InputCount() >= 1 && outputCount_ >= 1, "Sampled function without inputs or outputs");
  // The sample count in 64 bits, capped, so that a hostile Size can neither
  // overflow nor ask for more data than any real function has.
  int64_t samples = outputCount_;
  for (int32_t k = 0; k < size->Count(); ++k) {
    auto* value = dynamic_cast<TPDFInteger*>(size->GetObject(collection, k));
    Assert(value != nullptr && value->Value >= 1, "Function Size must hold positive integers");
    Size.push_back(value->Value);
    samples *= value->Value;
    Assert(samples <= MaxFunctionSamples, "Function Size too large");
  }
  std::vector<float> values;
  if (readNumbers(collection, dictionary, "Encode", values)) {
    Assert(static_cast<int32_t>(values.size()) == 2 * InputCount(), "Function Encode does not match the inputs");
    splitPairs(values, EncodeMin, EncodeMax);
  } else {
    for (int32_t s : Size) {
      EncodeMin.push_back(0);
      // The default Encode maps the domain onto every sample: [0, Size - 1] per input.
      EncodeMax.push_back(static_cast<float>(s - 1));
    }
  }
  if (readNumbers(collection, dictionary, "Decode", values)) {
    Assert(static_cast<int32_t>(values.size()) == 2 * outputCount_, "Function Decode does not match the outputs");
    splitPairs(values, DecodeMin, DecodeMax);
  } else {
    // Without Decode the samples are mapped onto Range.
    DecodeMin = RangeMin;
    DecodeMax = RangeMax;
  }

  dictionary->SetStreamState(2, collection);
  const TPDFBuffer& data = dictionary->StreamData();
  BitsPerSample = dictionary->GetInteger(collection, "BitsPerSample", 8);
  Assert(BitsPerSample == 1 || BitsPerSample == 2 || BitsPerSample == 4 || BitsPerSample == 8 ||
             BitsPerSample == 12 || BitsPerSample == 16 || BitsPerSample == 24 || BitsPerSample == 32,
         "Type0 Function bitcount not supported (yet)");
  // Samples are packed without row padding, most significant bit first; each
  // is kept scaled to 16 bits.
  const int64_t available = static_cast<int64_t>(data.size()) * 8 / BitsPerSample;
  Assert(available >= samples, "Function sample data too short");
  Samples.resize(static_cast<size_t>(samples));
  const uint64_t top = (uint64_t(1) << BitsPerSample) - 1;
  uint64_t bitPos = 0;
  for (int64_t k = 0; k < samples; ++k, bitPos += BitsPerSample) {
    uint64_t value = 0;
    if (BitsPerSample % 8 == 0) {
      // Whole-byte sizes start on a byte boundary and are read byte by byte, big-endian.
      for (int32_t b = 0; b < BitsPerSample / 8; ++b) value = (value << 8) | data[bitPos / 8 + b];
    } else {
      // Sizes of 1, 2, 4 and 12 bits are read one bit at a time, so a 12-bit sample may span two
      // bytes.
      for (int32_t b = 0; b < BitsPerSample; ++b) {
        const uint64_t at = bitPos + b;
        value = (value << 1) | ((data[at / 8] >> (7 - at % 8)) & 1);
      }
    }
    // Rounded scaling to 0..65535: a 4-bit value of 5 gives (5 * 65535 + 7) / 15 = 21845; the
    // product fits in 64 bits even for 32-bit samples.
    Samples[k] = static_cast<uint16_t>((value * 65535 + top / 2) / top);
  }

  // The first input steps by one sample group; each later one by the product of the earlier sizes:
  // Size [4 3] with 2 outputs gives strides [2, 8], so the point (1, 2) starts at sample 1 * 2 + 2
  // * 8 = 18.
  Strides.push_back(outputCount_);
  for (size_t k = 1; k < Size.size(); ++k) Strides.push_back(Strides[k - 1] * Size[k - 1]);
}

void TPDFFunction::readStitching(TPDFCollection* collection, TPDFDictionary* dictionary) {
  Assert(InputCount() == 1, "Stitching function needs one input");
  // Stitching functions hold functions; a chain that comes back to itself
  // ends here instead of exhausting the stack.
  static thread_local int depth = 0;
  Assert(depth < 8, "Stitching functions nested too deeply");
  ++depth;
  struct Leave {
    ~Leave() { --depth; }
  } leave;
  auto* functions = dictionary->GetRequiredObject<TPDFArray>(collection, "Functions");
  const int32_t k = functions->Count();
  Assert(k >= 1 && k <= MaxFunctionValues, "Stitching function needs 1 to 32 functions");
  for (int32_t i = 0; i < k; ++i) {
    auto* part = functions->GetObject<TPDFDictionary>(collection, i);
    Assert(part != nullptr, "Stitching function holds a value that is not a function");
    // A part whose dictionary is still being read has no attached function yet, so a dictionary
    // that lists itself builds anew on each pass until the depth limit above stops it.
    TPDFFunction* function = PDFFunctionFactory(collection, part);
    Assert(function->InputCount() == 1, "Stitched function needs one input");
    // Without Range, the first part fixes the output count and every later part must match it.
    if (i == 0 && !HasRange) outputCount_ = function->OutputCount();
    Assert(function->OutputCount() == outputCount_, "Stitched functions differ in their outputs");
    Parts.push_back(function);
  }
  readNumbers(collection, dictionary, "Bounds", Bounds, true);
  Assert(static_cast<int32_t>(Bounds.size()) == k - 1, "Stitching function Bounds does not match its functions");
  std::vector<float> encode;
  readNumbers(collection, dictionary, "Encode", encode, true);
  Assert(static_cast<int32_t>(encode.size()) == 2 * k, "Stitching function Encode does not match its functions");
  splitPairs(encode, EncodeMin, EncodeMax);
}

void TPDFFunction::evaluateStitching(std::vector<float>& values) const {
  const float x = values[0];
  const int32_t k = static_cast<int32_t>(Parts.size());
  int32_t i = 0;
  while (i < k - 1 && x >= Bounds[i]) ++i;
  const double low = i == 0 ? DomainMin[0] : Bounds[i - 1];
  const double high = i == k - 1 ? DomainMax[0] : Bounds[i];
  double t = EncodeMin[i];
  // Example: Domain [0 1], Bounds [0.5], Encode [0 1 1 0] and x = 0.75 pick part 1 with t = 1 +
  // 0.25 * (0 - 1) / 0.5 = 0.5; an empty subdomain leaves t at EncodeMin.
  if (high > low) t += (x - low) * (static_cast<double>(EncodeMax[i]) - EncodeMin[i]) / (high - low);
  values.assign(1, static_cast<float>(t));
  Parts[i]->Evaluate(values);
}

void TPDFFunction::evaluateSampled(std::vector<float>& values) const {
  const int32_t inputs = InputCount();
  std::vector<float> outputs(outputCount_);
  std::vector<double> e(inputs);
  for (int32_t k = 0; k < inputs; ++k) {
    const double width = static_cast<double>(DomainMax[k]) - DomainMin[k];
    double value = EncodeMin[k];
    if (width != 0)
      value = EncodeMin[k] + (static_cast<double>(values[k]) - DomainMin[k]) *
                                 (static_cast<double>(EncodeMax[k]) - EncodeMin[k]) / width;
    // Negative and NaN values become 0; the next line caps at the last sample.
    if (!(value >= 0)) value = 0;
    e[k] = std::min(value, static_cast<double>(Size[k] - 1));
  }
  // With one input, neighbouring samples are interpolated linearly; fractions up to 0.001 take the
  // lower sample, which also means the last sample (fraction 0) never reads past the end.
  if (inputs == 1) {
    const double whole = std::floor(e[0]);
    const double fraction = e[0] - whole;
    const int64_t index = outputCount_ * static_cast<int64_t>(whole);
    for (int32_t j = 0; j < outputCount_; ++j) {
      double s = Samples[index + j];
      // Example: Size [3], Domain [0 1], default Encode [0 2] and x = 0.25 give e = 0.5, so s lies
      // halfway between samples 0 and 1.
      if (fraction > 0.001) s += fraction * (Samples[index + j + outputCount_] - s);
      // A scaled sample of 65535 maps to DecodeMax and 0 to DecodeMin.
      outputs[j] = static_cast<float>(DecodeMin[j] + s * (static_cast<double>(DecodeMax[j]) - DecodeMin[j]) / 65535);
    }
  } else {
    int64_t index = 0;
    // With several inputs each coordinate is floored and the nearest lower sample is taken,
    // without interpolation.
    for (int32_t k = 0; k < inputs; ++k) index += static_cast<int64_t>(std::floor(e[k])) * Strides[k];
    for (int32_t j = 0; j < outputCount_; ++j)
      outputs[j] = static_cast<float>(DecodeMin[j] + Samples[index + j] *
                                                         (static_cast<double>(DecodeMax[j]) - DecodeMin[j]) / 65535);
  }
  values = std::move(outputs);
}

void TPDFFunction::Evaluate(std::vector<float>& values) const {
  // values holds the inputs on entry and the outputs on return, resized to the output count.
  Assert(static_cast<int32_t>(values.size()) == InputCount(), "Function called with the wrong input count");
  for (int32_t k = 0; k < InputCount(); ++k) values[k] = clampTo(values[k], DomainMin[k], DomainMax[k]);
  switch (FunctionType) {
    case 0: evaluateSampled(values); break;
    case 3: evaluateStitching(values); break;
    case 2: {
      const float x = values.empty() ? 0 : values[0];
      // N of 1 skips pow so the common linear case is exact.
      const double power = N == 1 ? x : std::pow(static_cast<double>(x), static_cast<double>(N));
      values.resize(outputCount_);
      for (int32_t j = 0; j < outputCount_; ++j) values[j] = static_cast<float>(C0[j] + power * C1MinusC0[j]);
      break;
    }
    case 4: {
      std::vector<float> outputs;
      if (program_ && program_->Run(values, outputs, outputCount_)) {
        values = std::move(outputs);
      } else {
        // A program that does not parse or fails passes its first input on.
        const float first = values.empty() ? 0 : values[0];
        values.assign(outputCount_, first);
      }
      break;
    }
    default: Assert(false, "Invalid function type");
  }
  // Range only applies when given; types 2 and 3 may lack it.
  if (HasRange)
    for (int32_t j = 0; j < outputCount_; ++j) values[j] = clampTo(values[j], RangeMin[j], RangeMax[j]);
  // Non-finite results, for instance from a negative x raised to a fractional N, become 0.
  for (float& value : values)
    if (!std::isfinite(value)) value = 0;
}

TPDFFunction* PDFFunctionFactory(TPDFCollection* collection, TPDFDictionary* dictionary) {
  Assert(collection != nullptr && dictionary != nullptr, "PDFFunctionFactory needs a collection and a dictionary");
  // A dictionary already read returns its function without being read again.
  if (auto* function = dynamic_cast<TPDFFunction*>(dictionary->AttachedObject.get())) return function;
  auto function = std::make_unique<TPDFFunction>(collection, dictionary);
  TPDFFunction* result = function.get();
  // The dictionary owns the function; the returned pointer is valid as long as AttachedObject
  // keeps it.
  dictionary->AttachedObject = std::move(function);
  return result;
}

}  // namespace px
