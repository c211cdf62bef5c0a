// The PDF module: a PDF's text through poppler, opened by the agent only when it reads a PDF.
#include <poppler-document.h>
#include <poppler-page.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/pdf_module.hpp"

// Extracts a PDF's text from memory page by page and returns a status code, with no exception
// crossing the C boundary. The text and length outputs are written only on TEXT, and the buffer
// comes from malloc, so the caller has to release it with free.
extern "C" __attribute__((visibility("default"))) int pellary_pdf_text(const char* data, std::size_t size, char** text,
                                                                      std::size_t* length) {
    namespace pdf = tools::pdf;
    try {
        // The loader takes an int, so a larger size would be narrowed to a wrong length.
        if (size > std::size_t(INT_MAX)) return pdf::CANT_OPEN;
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, int(size)));
        if (!doc) return pdf::CANT_OPEN;
        if (doc->is_locked()) return pdf::ENCRYPTED;
        std::string out;
        for (int i = 0; i < doc->pages(); ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            if (!page) continue;
            auto bytes = page->text().to_utf8();
            if (i > 0) out += '\n';
            out.append(bytes.begin(), bytes.end());
        }
        // The extra byte holds the terminator, which the reported length leaves out.
        char* buffer = static_cast<char*>(std::malloc(out.size() + 1));
        if (!buffer) return pdf::FAILED;
        std::memcpy(buffer, out.data(), out.size());
        buffer[out.size()] = '\0';
        *text = buffer;
        *length = out.size();
        return pdf::TEXT;
    } catch (...) {
        return pdf::FAILED;
    }
}
