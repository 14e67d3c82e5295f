// Finds the names that two files of one folder both define at file scope, which a compile batch (one
// generated source that includes the files of a folder in turn, see vexillo_batch_sources in the top
// CMakeLists.txt) would see twice: a constant, function or type in an anonymous namespace, a static
// function or variable, a variable or type at namespace scope, a file's alias, using-declaration,
// enumerator or macro; and each `using namespace` directive at file scope, which reaches the files after it
// in its batch. Built and run by the configure (cmake/BatchNames.cmake), and by the test BatchNamesApart;
// standalone C++17, since the configure builds it before anything else exists.
//
//     batch-names <root> [--group <name>] <file>... [--group <name>] <file>...
//
// <file> is a path from <root>, the clone's root. Files of one folder in one group (a target) may share a
// batch; each clash is printed as one line
//
//     <name> is defined at file scope in <file>:<line>, <file>:<line>
//
// and each directive that shares a folder with other files as
//
//     using namespace <name> is at file scope in <file>:<line> (reaches the files after it)
//
// Exit status: 0 no clash, 1 clashes (printed), 2 a file could not be read.
//
// This is a scanner, not a compiler: it reads tokens and braces, not types. So two files' functions of one
// name clash whatever their parameters: written differently, they may still take one call (by conversion),
// and in a batch that call could bind to the other file's function without a word. For the same reason it
// names every file-scope `using namespace`: what that brings into the files after it is declared in headers
// the scanner does not read.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Token
{
    enum Kind { identifier, number, literal, punctuation } kind;
    std::string text;
    int line;
};

struct Definition
{
    std::string name;
    int line;
    // Aliases, using-declarations and macros may be written the same in two files and mean one thing:
    // their text, so that identical ones are no clash. Empty for everything else.
    std::string sameIfEqual;
};

struct Scan
{
    std::vector<Token> tokens;
    std::vector<Definition> macros;
    std::set<std::string> identifiers; // every identifier the file uses, for the macros of other files
};

bool isIdentifierStart (char c) { return std::isalpha ((unsigned char) c) || c == '_'; }
bool isIdentifierChar (char c) { return std::isalnum ((unsigned char) c) || c == '_'; }

// Reads the file into tokens, dropping comments, and keeps the macros it defines (and does not undefine)
// from its directives; the other directives are dropped.
class Lexer
{
public:
    explicit Lexer (const std::string& source) : s (source) {}

    Scan run()
    {
        Scan scan;
        std::map<std::string, Definition> macros;
        bool lineStart = true;
        while (i < s.size())
        {
            const char c = s[i];
            if (c == '\n')
            {
                ++line;
                ++i;
                lineStart = true;
                continue;
            }
            if (std::isspace ((unsigned char) c))
            {
                ++i;
                continue;
            }
            if (c == '\\' && i + 1 < s.size() && s[i + 1] == '\n')
            {
                i += 2;
                ++line;
                continue;
            }
            if (startsWith ("//"))
            {
                while (i < s.size() && s[i] != '\n')
                    ++i;
                continue;
            }
            if (startsWith ("/*"))
            {
                skipBlockComment();
                continue;
            }
            if (c == '#' && lineStart)
            {
                directive (macros);
                continue;
            }
            lineStart = false;
            if (isIdentifierStart (c))
            {
                const size_t start = i;
                while (i < s.size() && isIdentifierChar (s[i]))
                    ++i;
                const std::string word = s.substr (start, i - start);
                if (i < s.size() && s[i] == '"' && isRawPrefix (word))
                {
                    rawString();
                    continue;
                }
                if (i < s.size() && (s[i] == '"' || s[i] == '\'') && isTextPrefix (word))
                {
                    quoted (s[i]);
                    continue;
                }
                scan.tokens.push_back ({ Token::identifier, word, line });
                scan.identifiers.insert (word);
                continue;
            }
            if (std::isdigit ((unsigned char) c) || (c == '.' && i + 1 < s.size() && std::isdigit ((unsigned char) s[i + 1])))
            {
                const size_t start = i;
                while (i < s.size())
                {
                    const char d = s[i];
                    if ((d == '+' || d == '-') && std::strchr ("eEpP", s[i - 1]) != nullptr)
                        ++i;
                    else if (isIdentifierChar (d) || d == '.' || (d == '\'' && i + 1 < s.size() && isIdentifierChar (s[i + 1])))
                        ++i;
                    else
                        break;
                }
                scan.tokens.push_back ({ Token::number, s.substr (start, i - start), line });
                continue;
            }
            if (c == '"' || c == '\'')
            {
                const int at = line;
                quoted (c);
                scan.tokens.push_back ({ Token::literal, "\"\"", at });
                continue;
            }
            if (startsWith ("::"))
            {
                scan.tokens.push_back ({ Token::punctuation, "::", line });
                i += 2;
                continue;
            }
            scan.tokens.push_back ({ Token::punctuation, std::string (1, c), line });
            ++i;
        }
        for (auto& [name, definition] : macros)
            scan.macros.push_back (definition);
        return scan;
    }

private:
    const std::string& s;
    size_t i = 0;
    int line = 1;

    bool startsWith (const char* text) const { return s.compare (i, std::strlen (text), text) == 0; }

    static bool isRawPrefix (const std::string& w) { return w == "R" || w == "u8R" || w == "uR" || w == "UR" || w == "LR"; }
    static bool isTextPrefix (const std::string& w) { return w == "u8" || w == "u" || w == "U" || w == "L"; }

    void skipBlockComment()
    {
        i += 2;
        while (i < s.size() && ! startsWith ("*/"))
            line += s[i++] == '\n' ? 1 : 0;
        i = std::min (i + 2, s.size());
    }

    void quoted (char quote)
    {
        ++i;
        while (i < s.size() && s[i] != quote && s[i] != '\n')
            i += s[i] == '\\' ? 2 : 1;
        ++i;
    }

    // R"delimiter( ... )delimiter"
    void rawString()
    {
        const size_t open = s.find ('(', i);
        if (open == std::string::npos)
        {
            i = s.size();
            return;
        }
        const std::string close = ")" + s.substr (i + 1, open - i - 1) + "\"";
        const size_t end = s.find (close, open);
        const size_t stop = end == std::string::npos ? s.size() : end + close.size();
        line += (int) std::count (s.begin() + (long) i, s.begin() + (long) stop, '\n');
        i = stop;
    }

    // One directive, its continued lines included. #define NAME keeps NAME with the directive's text;
    // #undef NAME forgets it (a file that undefines its macro leaks nothing into the next file).
    void directive (std::map<std::string, Definition>& macros)
    {
        const int at = line;
        std::string text;
        ++i;
        while (i < s.size() && s[i] != '\n')
        {
            if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n')
            {
                i += 2;
                ++line;
                text += ' ';
                continue;
            }
            if (startsWith ("//"))
            {
                while (i < s.size() && s[i] != '\n')
                    ++i;
                break;
            }
            if (startsWith ("/*"))
            {
                skipBlockComment();
                text += ' ';
                continue;
            }
            text += s[i++];
        }
        std::istringstream words (text);
        std::string keyword, name;
        words >> keyword;
        if (keyword != "define" && keyword != "undef")
            return;
        size_t start = text.find (keyword) + keyword.size();
        while (start < text.size() && std::isspace ((unsigned char) text[start]))
            ++start;
        size_t end = start;
        while (end < text.size() && isIdentifierChar (text[end]))
            ++end;
        name = text.substr (start, end - start);
        if (name.empty())
            return;
        if (keyword == "undef")
        {
            macros.erase (name);
            return;
        }
        std::string body;
        std::istringstream rest (text.substr (end));
        for (std::string word; rest >> word;)
            body += word + " ";
        macros[name] = { name, at, "#define " + name + " " + body };
    }
};

bool is (const Token& t, const char* text) { return t.text == text && t.kind != Token::literal; }

bool isMacroName (const std::string& name)
{
    return std::none_of (name.begin(), name.end(), [] (char c) { return std::islower ((unsigned char) c); })
           && std::any_of (name.begin(), name.end(), [] (char c) { return std::isupper ((unsigned char) c); });
}

bool isClassKey (const Token& t)
{
    return t.kind == Token::identifier && (t.text == "class" || t.text == "struct" || t.text == "union" || t.text == "enum");
}

// Follows the file's braces: namespaces (named, anonymous, extern "C") are file scope; everything inside any
// other brace (a class, a function, an initializer) is not. At file scope the tokens of one declaration are
// gathered up to its ';' or its body, and the names it defines are kept.
class FileScope
{
public:
    // The names the file defines at file scope; its `using namespace` directives there go to `directives`.
    std::vector<Definition> run (const std::vector<Token>& tokens, std::vector<Definition>& directives)
    {
        for (size_t n = 0; n < tokens.size(); ++n)
        {
            const Token& t = tokens[n];
            if (! atFileScope())
            {
                inner (t, n, tokens);
                continue;
            }
            if (is (t, ";"))
            {
                declaration (pending);
                pending.clear();
            }
            else if (is (t, "{") && openParentheses() > 0)
                frames.push_back ({ Kind::body }); // a default argument's or an initializer's braces
            else if (is (t, "{"))
                open();
            else if (is (t, "}"))
            {
                pending.clear();
                if (! frames.empty())
                    frames.pop_back();
            }
            else
                pending.push_back (t);
        }
        balanced = frames.empty();
        directives = std::move (usings);
        return std::move (found);
    }

    bool balanced = true; // every brace closed: the scan followed the file to its end

private:
    enum class Kind { named, anonymous, linkage, body };
    struct Frame
    {
        Kind kind;
        bool function = false;     // a function's body: the declaration ends with it
        bool enumerators = false;  // an unscoped enum's body at file scope: its enumerators are file scope
        bool expectName = false;
    };
    std::vector<Frame> frames;
    std::vector<Token> pending;
    std::vector<Definition> found;
    std::vector<Definition> usings; // "using namespace" directives: the nominated namespace, as written

    int openParentheses() const
    {
        int depth = 0;
        for (const auto& t : pending)
            depth += is (t, "(") ? 1 : is (t, ")") ? -1 : 0;
        return depth;
    }

    bool atFileScope() const
    {
        return std::all_of (frames.begin(), frames.end(), [] (const Frame& f) { return f.kind != Kind::body; });
    }
    bool inAnonymous() const
    {
        return std::any_of (frames.begin(), frames.end(), [] (const Frame& f) { return f.kind == Kind::anonymous; });
    }
    size_t bodyDepth() const
    {
        return (size_t) std::count_if (frames.begin(), frames.end(), [] (const Frame& f) { return f.kind == Kind::body; });
    }

    void add (const Token& t, std::string sameIfEqual = {})
    {
        if (t.kind == Token::identifier)
            found.push_back ({ t.text, t.line, std::move (sameIfEqual) });
    }

    void inner (const Token& t, size_t n, const std::vector<Token>& tokens)
    {
        if (is (t, "{"))
        {
            frames.push_back ({ Kind::body });
            return;
        }
        if (is (t, "}"))
        {
            const Frame closed = frames.back();
            frames.pop_back();
            if (! atFileScope())
                return;
            // A function's body ends its declaration, unless a brace or comma follows: then it was a member's
            // initializer in a constructor's list, and the constructor goes on.
            const bool goesOn = n + 1 < tokens.size() && (is (tokens[n + 1], ",") || is (tokens[n + 1], "{"));
            if (closed.function && ! goesOn)
                pending.clear();
            else
                pending.push_back ({ Token::punctuation, "{}", t.line });
            return;
        }
        Frame& top = frames.back();
        if (top.enumerators && bodyDepth() == 1)
        {
            if (is (t, ","))
                top.expectName = true;
            else if (top.expectName && t.kind == Token::identifier)
            {
                add (t);
                top.expectName = false;
            }
        }
    }

    // Drops what names nothing: attributes, alignas(...), and a leading macro call such as TEST(Suite, Name).
    static std::vector<Token> plain (const std::vector<Token>& in)
    {
        std::vector<Token> out;
        for (size_t n = 0; n < in.size(); ++n)
        {
            if (is (in[n], "[") && n + 1 < in.size() && is (in[n + 1], "["))
            {
                n = skipGroup (in, n, "[", "]");
                continue;
            }
            const bool call = n + 1 < in.size() && is (in[n + 1], "(");
            const bool leadingMacro = call && out.empty() && in[n].kind == Token::identifier && isMacroName (in[n].text);
            if (call && (in[n].text == "alignas" || leadingMacro))
            {
                n = skipGroup (in, n + 1, "(", ")");
                // A macro's result used in an expression, as BENCHMARK (f)->Arg (1), declares nothing.
                if (leadingMacro && n + 1 < in.size() && in[n + 1].kind == Token::punctuation && ! is (in[n + 1], "::"))
                    return {};
                continue;
            }
            out.push_back (in[n]);
        }
        return out;
    }

    // The index of the token that closes the group opened at `at`.
    static size_t skipGroup (const std::vector<Token>& in, size_t at, const char* opener, const char* closer)
    {
        int depth = 0;
        for (size_t n = at; n < in.size(); ++n)
        {
            depth += is (in[n], opener) ? 1 : is (in[n], closer) ? -1 : 0;
            if (depth == 0)
                return n;
        }
        return in.size();
    }

    // Where the tokens stand outside parentheses, brackets and template arguments: -1 inside one of them. A
    // '<' opens template arguments after a name, a 'template' or a '>' only.
    static std::vector<int> topLevel (const std::vector<Token>& in)
    {
        std::vector<int> out (in.size(), -1);
        std::vector<char> open;
        for (size_t n = 0; n < in.size(); ++n)
        {
            const Token& t = in[n];
            if (open.empty() && ! is (t, "(") && ! is (t, "[") && ! is (t, "<"))
                out[n] = 0;
            if (is (t, "(") || is (t, "["))
                open.push_back (t.text[0]);
            else if (is (t, "<") && n > 0 && (in[n - 1].kind == Token::identifier || is (in[n - 1], ">")))
                open.push_back ('<');
            else if (is (t, ")") || is (t, "]"))
            {
                const char want = t.text[0] == ')' ? '(' : '[';
                while (! open.empty() && open.back() != want)
                    open.pop_back();
                if (! open.empty())
                    open.pop_back();
            }
            else if (is (t, ">") && ! open.empty() && open.back() == '<')
                open.pop_back();
            if (open.empty() && (is (t, ")") || is (t, "]") || is (t, ">")))
                out[n] = 1; // the closer itself is part of the top level's text
        }
        return out;
    }

    static std::string textOf (const std::vector<Token>& in)
    {
        std::string out;
        for (const auto& t : in)
            out += t.text + " ";
        return out;
    }

    static bool has (const std::vector<Token>& in, const char* word)
    {
        return std::any_of (in.begin(), in.end(), [word] (const Token& t) { return is (t, word); });
    }

    // The first top-level '(' or '=' (or class key) decides what a declaration is; -1 when there is none.
    static long firstTop (const std::vector<Token>& in, const std::vector<int>& top, bool (*match) (const Token&))
    {
        for (size_t n = 0; n < in.size(); ++n)
            if (top[n] >= 0 && match (in[n]))
                return (long) n;
        return -1;
    }
    static long firstParen (const std::vector<Token>& in)
    {
        int angles = 0;
        for (size_t n = 0; n < in.size(); ++n)
        {
            if (is (in[n], "<") && n > 0 && (in[n - 1].kind == Token::identifier || is (in[n - 1], ">")))
                ++angles;
            else if (is (in[n], ">") && angles > 0)
                --angles;
            else if (angles == 0 && is (in[n], "("))
                return (long) n;
            else if (angles == 0 && (is (in[n], "=") || is (in[n], "{}")))
                return -1;
        }
        return -1;
    }

    // The function's name before its '(' at `paren`, unless it is an operator, a macro's or a qualified one
    // (a member or another namespace's function, defined elsewhere).
    void functionName (const std::vector<Token>& in, long paren)
    {
        if (paren < 1)
            return;
        const Token& name = in[(size_t) paren - 1];
        if (name.kind != Token::identifier || isMacroName (name.text) || has (in, "operator"))
            return;
        if (paren >= 2 && is (in[(size_t) paren - 2], "::"))
            return;
        add (name);
    }

    void open()
    {
        const auto in = plain (pending);
        const bool namespaceHead = ! in.empty() && (is (in[0], "namespace") || (in.size() > 1 && is (in[0], "inline") && is (in[1], "namespace")));
        if (namespaceHead)
        {
            const bool named = std::any_of (in.begin(), in.end(), [] (const Token& t) { return t.kind == Token::identifier && t.text != "namespace" && t.text != "inline"; });
            frames.push_back ({ named ? Kind::named : Kind::anonymous });
            pending.clear();
            return;
        }
        if (in.size() == 2 && is (in[0], "extern") && in[1].kind == Token::literal)
        {
            frames.push_back ({ Kind::linkage });
            pending.clear();
            return;
        }
        const auto top = topLevel (in);
        const long key = firstTop (in, top, isClassKey);
        const long paren = firstParen (in);
        const long equals = firstTop (in, top, [] (const Token& t) { return is (t, "="); });
        if (key >= 0 && (paren < 0 || key < paren) && (equals < 0 || key < equals))
        {
            // A class, struct, union or enum defined here: its name (none for an anonymous one; a qualified
            // name or a specialisation defines nothing new).
            size_t n = (size_t) key + 1;
            const bool isEnum = is (in[(size_t) key], "enum");
            bool scoped = false;
            if (isEnum && n < in.size() && (is (in[n], "class") || is (in[n], "struct")))
            {
                scoped = true;
                ++n;
            }
            if (n < in.size() && in[n].kind == Token::identifier && in[n].text != "final")
            {
                const bool qualified = n + 1 < in.size() && (is (in[n + 1], "::") || is (in[n + 1], "<"));
                if (! qualified)
                    add (in[n]);
            }
            frames.push_back ({ Kind::body, false, isEnum && ! scoped, true });
            return;
        }
        if (paren >= 0 || (in.empty() && ! pending.empty()))
        {
            // A function's body (or a macro's, such as a test's).
            const bool internal = inAnonymous() || has (in, "static") || has (in, "inline") || has (in, "constexpr") || has (in, "template");
            if (internal)
                functionName (in, paren);
            frames.push_back ({ Kind::body, true });
            return;
        }
        frames.push_back ({ Kind::body }); // an initializer; the declaration goes on to its ';'
    }

    // A declaration that ended with ';' at file scope.
    void declaration (const std::vector<Token>& raw)
    {
        auto in = plain (raw);
        if (in.empty() || is (in[0], "static_assert") || is (in[0], "extern") || is (in[0], "friend"))
            return;
        if (is (in[0], "template"))
        {
            if (in.size() < 2 || ! is (in[1], "<"))
                return; // an explicit instantiation
            const size_t close = skipAngles (in, 1);
            in.erase (in.begin(), in.begin() + (long) std::min (close + 1, in.size()));
            if (in.empty())
                return;
        }
        if (is (in[0], "using"))
        {
            if (in.size() > 1 && is (in[1], "namespace"))
            {
                std::string nominated;
                for (size_t n = 2; n < in.size(); ++n)
                    nominated += in[n].text;
                usings.push_back ({ nominated, in[0].line, {} });
                return;
            }
            if (in.size() > 2 && is (in[2], "="))
                add (in[1], textOf (in));
            else
                add (in.back(), textOf (in)); // using a::b::c brings c
            return;
        }
        if (is (in[0], "namespace")) // namespace alias = ...;
        {
            if (in.size() > 1)
                add (in[1], textOf (in));
            return;
        }
        if (is (in[0], "typedef"))
        {
            const auto top = topLevel (in);
            for (size_t n = in.size(); n-- > 1;)
                if (top[n] >= 0 && in[n].kind == Token::identifier)
                {
                    add (in[n], textOf (in));
                    break;
                }
            return;
        }
        const auto top = topLevel (in);
        const long key = firstTop (in, top, isClassKey);
        size_t from = 0;
        if (key >= 0)
        {
            // A class defined in this declaration (its name was kept at its brace) may declare variables
            // after its body; one that is only declared here defines nothing.
            const auto body = std::find_if (in.begin(), in.end(), [] (const Token& t) { return is (t, "{}"); });
            if (body == in.end())
                return;
            from = (size_t) (body - in.begin()) + 1;
        }
        const long paren = key >= 0 ? -1 : firstParen (in);
        if (paren >= 0)
        {
            // A function's declaration names something of this file only when it is internal.
            if (inAnonymous() || has (in, "static"))
                functionName (in, paren);
            return;
        }
        // Variables: one or more declarators, separated by top-level commas; each names the last identifier
        // before its initializer.
        bool initializer = false;
        const Token* last = nullptr;
        bool qualified = false;
        for (size_t n = from; n <= in.size(); ++n)
        {
            const bool end = n == in.size() || (top[n] == 0 && is (in[n], ","));
            if (end)
            {
                if (last != nullptr && ! qualified && ! isMacroName (last->text))
                    add (*last);
                last = nullptr;
                initializer = false;
                qualified = false;
                continue;
            }
            if (initializer)
                continue;
            if (top[n] == 0 && (is (in[n], "=") || is (in[n], "{}") || is (in[n], "[")))
            {
                initializer = true;
                continue;
            }
            if (top[n] == 0 && in[n].kind == Token::identifier && ! isSpecifier (in[n].text))
            {
                last = &in[n];
                qualified = n > 0 && is (in[n - 1], "::");
            }
        }
    }

    static bool isSpecifier (const std::string& w)
    {
        static const std::set<std::string> words { "const", "constexpr", "constinit", "static", "inline", "volatile", "thread_local", "mutable" };
        return words.count (w) > 0;
    }

    static size_t skipAngles (const std::vector<Token>& in, size_t at)
    {
        int depth = 0;
        for (size_t n = at; n < in.size(); ++n)
        {
            depth += is (in[n], "<") ? 1 : is (in[n], ">") ? -1 : 0;
            if (depth == 0)
                return n;
        }
        return in.size();
    }
};

bool readFile (const std::string& path, std::string& out)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return true;
}

struct Place
{
    std::string file;
    int line;
    std::string sameIfEqual;
};

// Two files' places of one name clash unless both say the same (an identical alias, using-declaration or
// macro). Functions included: their parameters written differently do not make them overloads a batch may
// hold, since a call meant for one file's function may bind to the other's by conversion.
bool clash (const Place& a, const Place& b)
{
    return a.sameIfEqual.empty() || a.sameIfEqual != b.sameIfEqual;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: batch-names <root> [--group <name>] <file>...\n";
        return 2;
    }
    const std::string root = argv[1];
    // group -> folder -> files
    std::map<std::string, std::map<std::string, std::vector<std::string>>> groups;
    std::string group;
    for (int a = 2; a < argc; ++a)
    {
        const std::string arg = argv[a];
        if (arg == "--group" && a + 1 < argc)
        {
            group = argv[++a];
            continue;
        }
        const size_t slash = arg.rfind ('/');
        groups[group][slash == std::string::npos ? "" : arg.substr (0, slash)].push_back (arg);
    }

    std::set<std::string> printed;
    int status = 0;
    for (auto& [groupName, folders] : groups)
    {
        for (auto& [folder, files] : folders)
        {
            std::sort (files.begin(), files.end());
            files.erase (std::unique (files.begin(), files.end()), files.end());
            std::map<std::string, std::vector<Place>> places;
            std::map<std::string, std::set<std::string>> identifiers;
            for (const auto& file : files)
            {
                std::string source;
                if (! readFile (root + "/" + file, source))
                {
                    std::cerr << "batch-names: cannot read " << root << "/" << file << "\n";
                    return 2;
                }
                Scan scan = Lexer (source).run();
                FileScope scope;
                std::vector<Definition> directives;
                std::vector<Definition> names = scope.run (scan.tokens, directives);
                if (! scope.balanced)
                {
                    std::cerr << "batch-names: the braces of " << file << " do not balance; fix the file or the scanner\n";
                    return 2;
                }
                // A directive reaches the files after it in a batch, which the folder's other files may be.
                if (files.size() > 1)
                    for (const auto& d : directives)
                    {
                        std::ostringstream text;
                        text << "using namespace " << d.name << " is at file scope in " << file << ":" << d.line
                             << " (reaches the files after it)";
                        if (printed.insert (text.str()).second)
                            std::cout << text.str() << "\n";
                        status = 1;
                    }
                names.insert (names.end(), scan.macros.begin(), scan.macros.end());
                std::map<std::string, Place> own;
                for (const auto& d : names)
                {
                    auto [at, isNew] = own.insert ({ d.name, Place { file, d.line, d.sameIfEqual } });
                    Place& place = at->second;
                    if (! isNew && place.sameIfEqual != d.sameIfEqual)
                        place.sameIfEqual.clear();
                }
                for (auto& [name, place] : own)
                    places[name].push_back (std::move (place));
                identifiers[file] = std::move (scan.identifiers);
            }
            // A macro reaches every file after it: one that another file of the folder merely uses clashes too.
            for (auto& [name, where] : places)
            {
                const bool macro = std::any_of (where.begin(), where.end(), [] (const Place& p) { return p.sameIfEqual.rfind ("#define ", 0) == 0; });
                if (! macro)
                    continue;
                for (const auto& file : files)
                    if (file != where.front().file && identifiers[file].count (name) > 0
                        && std::none_of (where.begin(), where.end(), [&] (const Place& p) { return p.file == file; }))
                        where.push_back ({ file, 0, "" }); // line 0: a use, not a definition
            }
            for (const auto& [name, where] : places)
            {
                std::vector<Place> clashing;
                for (size_t a = 0; a < where.size(); ++a)
                    for (size_t b = 0; b < where.size(); ++b)
                        if (a != b && clash (where[a], where[b]))
                        {
                            clashing.push_back (where[a]);
                            break;
                        }
                if (clashing.size() < 2)
                    continue;
                std::ostringstream text;
                text << name << " is defined at file scope in ";
                for (size_t n = 0; n < clashing.size(); ++n)
                {
                    text << (n > 0 ? ", " : "") << clashing[n].file;
                    if (clashing[n].line > 0)
                        text << ":" << clashing[n].line;
                    else
                        text << " (uses it)";
                }
                if (printed.insert (text.str()).second)
                    std::cout << text.str() << "\n";
                status = 1;
            }
        }
    }
    return status;
}
