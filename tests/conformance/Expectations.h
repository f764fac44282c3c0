// The conformance expectations: one line per file or glob of the corpus (relative to
// its root, optionally with ":page"), a directive and the reason after "#":
//
//   pngsuite/png/x*.png      refuse           # corrupt by design
//   libtiffpic/jello.tif     tolerance 2      # YCbCr without coefficient tags
//   libtiffpic/depth/*-10.tif reference im    # tiff2rgba refuses 10-bit samples
//   giflib/pic/fire.gif      pages 33         # the last frame has a reference
//   libpng-contrib/testpngs/badpal/* no-pixels # indices past the palette
//
// Directives: refuse [HRESULT] (the file, or the page, must fail; with a code, with that
// code), tolerance N (largest channel difference at the reference's precision),
// reference im (convert-im6.q16 in place of the folder's reference), pages N (the file
// has N pages, all of them checked, past the usual 16), no-pixels (an image or an
// HRESULT, nothing compared). Later lines override earlier ones of the same directive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/types.h"

namespace kvconformance {

enum class Directive { Refuse, Tolerance, Reference, Pages, NoPixels };

struct Rule {
    std::string pattern;   // fnmatch pattern; '*' does not cross '/'
    int page = -1;         // -1: every page
    Directive directive = Directive::Refuse;
    UINT number = 0;       // tolerance, pages, or the refusal's HRESULT
    bool hasNumber = false;
    std::string reference; // for Reference: "im"
    std::string reason;
    int line = 0;
    mutable bool used = false;
};

struct Expectation {
    bool refuse = false;
    std::optional<HRESULT> refuseCode;
    UINT tolerance = 0;
    std::string reference;          // empty: the folder's own
    std::optional<UINT> pages;
    bool noPixels = false;
};

class Expectations {
public:
    // False with "expected.txt:LINE: message" for the first malformed line.
    bool Parse(const std::string& text, const std::string& name, std::string* error);
    bool Load(const std::string& path, std::string* error);

    // What applies to one page of a file (page -1: the file as a whole, from rules
    // without a page), marking the rules used.
    Expectation For(const std::string& relativePath, int page) const;

    // Rules under a folder that matched no file: stale lines.
    std::vector<const Rule*> Unused(const std::string& folder) const;
    const std::vector<Rule>& Rules() const { return m_rules; }

private:
    std::vector<Rule> m_rules;
};

}  // namespace kvconformance
