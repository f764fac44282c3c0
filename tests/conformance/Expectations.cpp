/*
 * Turns the expectation text into an ordered list of rules and answers queries by folding the
 * matching ones into one record. Parsing is all or nothing: the first malformed line empties the
 * list. Queries walk the rules in file order, so order in the text carries meaning, and they mark
 * what matched. The search for stale rules reads those marks, so it makes sense only after the
 * queries of a run.
 */
#include "tests/conformance/Expectations.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kvconformance {

namespace {

// Carriage return counts as blank, so text with CRLF line ends parses the same.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool ParseNumber(const std::string& text, int base, UINT* out) {
    if (text.empty()) {
        return false;
    }
    // strtoull reports overflow only through errno and never clears it, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // The end test rejects trailing characters such as "12x". The sign needs its own test because
    // strtoull accepts a minus and wraps the value, which could land back in range.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') {
        return false;
    }
    *out = static_cast<UINT>(v);
    return true;
}

}  // namespace

bool Expectations::Parse(const std::string& text, const std::string& name, std::string* error) {
    m_rules.clear();
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    auto fail = [&](const std::string& message) {
        *error = name + ":" + std::to_string(lineNumber) + ": " + message;
        m_rules.clear();
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        const size_t hash = raw.find('#');
        // The first '#' ends the rule, so a pattern cannot contain one. Without a '#', npos makes
        // substr take the whole line.
        const std::string body = Trim(raw.substr(0, hash));
        if (body.empty()) {
            continue;  // blank or comment line
        }
        Rule rule;
        rule.line = lineNumber;
        rule.reason = hash == std::string::npos ? "" : Trim(raw.substr(hash + 1));
        std::istringstream words(body);
        std::string pattern, directive, argument, extra;
        words >> pattern >> directive >> argument >> extra;
        if (!extra.empty()) {
            return fail("unexpected \"" + extra + "\"");
        }
        if (directive.empty()) {
            return fail("no directive after \"" + pattern + "\"");
        }
        // "a/b.tif:3" becomes pattern "a/b.tif" with page 3. Whatever follows the last colon must
        // be a number, so a file name holding a colon cannot be written without a page.
        const size_t colon = pattern.rfind(':');
        if (colon != std::string::npos) {
            UINT page = 0;
            // The upper bound keeps the cast to int from going negative, where -1 means every
            // page.
            if (!ParseNumber(pattern.substr(colon + 1), 10, &page) || page > 0x7FFFFFFF) {
                return fail("bad page in \"" + pattern + "\"");
            }
            rule.page = static_cast<int>(page);
            pattern.resize(colon);
        }
        // Tested after the page is cut off, so ":3" alone is caught as an empty pattern.
        if (pattern.empty() || pattern[0] == '/') {
            return fail("the pattern must be a path relative to the corpus");
        }
        rule.pattern = pattern;
        if (directive == "refuse") {
            rule.directive = Directive::Refuse;
            if (!argument.empty()) {
                // The prefix is stripped before parsing: "0x80004005" is read as "80004005" in
                // base 16.
                if (!argument.starts_with("0x") || !ParseNumber(argument.substr(2), 16, &rule.number)) {
                    return fail("refuse takes an HRESULT as 0x........, not \"" + argument + "\"");
                }
                rule.hasNumber = true;
            }
        } else if (directive == "tolerance" || directive == "pages") {
            rule.directive = directive == "pages" ? Directive::Pages : Directive::Tolerance;
            // A missing argument fails here too, as ParseNumber refuses empty text. Zero is a
            // valid tolerance, which lets a later line restore exact comparison for one file under
            // a broader glob.
            if (!ParseNumber(argument, 10, &rule.number) || (rule.directive == Directive::Pages && rule.number == 0)) {
                return fail(directive + " takes a number, not \"" + argument + "\"");
            }
            rule.hasNumber = true;
        } else if (directive == "reference") {
            rule.directive = Directive::Reference;
            if (argument != "im") {
                return fail("unknown reference \"" + argument + "\" (known: im)");
            }
            rule.reference = argument;
        } else if (directive == "no-pixels") {
            rule.directive = Directive::NoPixels;
            if (!argument.empty()) {
                return fail("no-pixels takes no argument");
            }
        } else {
            return fail("unknown directive \"" + directive + "\"");
        }
        if (rule.reason.empty()) {
            return fail("no reason after '#' for \"" + body + "\"");
        }
        m_rules.push_back(std::move(rule));
    }
    return true;
}

// An unreadable file leaves earlier rules in place, whereas a malformed one clears them. Messages
// carry just the file name, without its directories.
bool Expectations::Load(const std::string& path, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const size_t slash = path.rfind('/');
    return Parse(text.str(), slash == std::string::npos ? path : path.substr(slash + 1), error);
}

Expectation Expectations::For(const std::string& relativePath, int page) const {
    Expectation e;
    for (const Rule& rule : m_rules) {
        // A query for page -1 skips rules that name a page, while a rule without one applies to
        // any query.
        if (rule.page != -1 && rule.page != page) {
            continue;
        }
        if (fnmatch(rule.pattern.c_str(), relativePath.c_str(), FNM_PATHNAME) != 0) {
            continue;
        }
        // Writable in a const method because the field is mutable; concurrent queries on one
        // object would need a lock.
        rule.used = true;
        switch (rule.directive) {
        case Directive::Refuse:
            e.refuse = true;
            // A later refuse without a code must drop the code of an earlier match, or the broader
            // rule's HRESULT would still be demanded.
            e.refuseCode.reset();
            if (rule.hasNumber) {
                e.refuseCode = static_cast<HRESULT>(rule.number);
            }
            break;
        case Directive::Tolerance:
            e.tolerance = rule.number;
            break;
        case Directive::Reference:
            e.reference = rule.reference;
            break;
        case Directive::Pages:
            e.pages = rule.number;
            break;
        case Directive::NoPixels:
            e.noPixels = true;
            break;
        }
    }
    return e;
}

// Patterns are compared as text, with the slash added so that folder "png" does not claim
// "pngsuite/x.png". The pointers go into m_rules and last until the next Parse or the end of this
// object.
std::vector<const Rule*> Expectations::Unused(const std::string& folder) const {
    std::vector<const Rule*> unused;
    for (const Rule& rule : m_rules) {
        if (!rule.used && (rule.pattern == folder || rule.pattern.starts_with(folder + "/"))) {
            unused.push_back(&rule);
        }
    }
    return unused;
}

}  // namespace kvconformance
