// A font program read with HarfBuzz, for tests that look inside fonts.
#pragma once

#include <hb.h>

#include <cstdint>
#include <string>

namespace pv {

// Holds the HarfBuzz blob, face and font for one font program and releases each reference once, so
// copying is deleted. The bytes are duplicated, so the caller's string may go after construction.
struct Face {
  explicit Face(const std::string& data) {
    blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
    face = hb_face_create(blob, 0);
    font = hb_font_create(face);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  // Stays 0, the missing-glyph index, when the font maps no glyph to the character.
  hb_codepoint_t glyph(uint32_t u) const {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(font, u, &g);
    return g;
  }
  // A glyph without ink, such as a space, has zero width and counts as not drawn.
  bool drawn(hb_codepoint_t g) const {
    hb_glyph_extents_t e{};
    return hb_font_get_glyph_extents(font, g, &e) && e.width != 0;
  }
  std::string name(hb_codepoint_t g) const {
    char buf[64] = "";
    hb_font_get_glyph_name(font, g, buf, sizeof buf);
    return buf;
  }
  std::string table(const char* tag) const {
    hb_blob_t* b = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
    unsigned n = 0;
    const char* d = hb_blob_get_data(b, &n);
    std::string s(d ? d : "", n);
    hb_blob_destroy(b);
    return s;
  }
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
};

}  // namespace pv
