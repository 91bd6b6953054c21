// Small PDFs written by hand, each made to show one fault: many pages, pages
// without any paint (transparent), text in a non-embedded standard font, text
// in a non-embedded Japanese font that needs a predefined CMap, a page that is
// only an image (a "scan"), and odd page sizes.

// pages: [{ w, h, text, cjk, image, scan }]; text draws one line per entry in
// Helvetica; scan is { jpeg, width, height }, a colour JPEG that fills the page.
export function makePdf(pages) {
  const objs = [];
  const add = (body) => objs.push(body) && objs.length;
  const catalog = add(null);
  const tree = add(null);
  const helv = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const cidSys = "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>";
  const cidFont = add(`<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo ${cidSys} /FontDescriptor ${objs.length + 3} 0 R /DW 1000 >>`);
  const jp = add(`<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H /DescendantFonts [${cidFont} 0 R] >>`);
  add("<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 6 /FontBBox [-437 -340 1147 1317] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 742 /StemV 80 >>");
  // An 8×8 grey image with a black diagonal: enough for a page with no text layer.
  const px = Buffer.alloc(64, 0xc0);
  for (let i = 0; i < 8; i++) px[i * 9] = 0;
  const img = add({ dict: "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", data: px });

  const kids = [];
  for (const pg of pages) {
    const w = pg.w || 612;
    const h = pg.h || 792;
    let ops = "";
    (pg.text || []).forEach((line, i) => {
      ops += `BT /F1 14 Tf 72 ${h - 72 - i * 20} Td (${line.replace(/[()\\]/g, (c) => "\\" + c)}) Tj ET\n`;
    });
    if (pg.cjk) {
      const hex = Buffer.from(pg.cjk, "utf16le").swap16().toString("hex");
      ops += `BT /F2 48 Tf 72 ${h / 2} Td <${hex}> Tj ET\n`;
    }
    if (pg.image) ops += `q ${w - 100} 0 0 ${h - 100} 50 50 cm /Im1 Do Q\n`;
    let scan = "";
    if (pg.scan) {
      const s = pg.scan;
      scan = ` /Im2 ${add({ dict: `<< /Type /XObject /Subtype /Image /Width ${s.width} /Height ${s.height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode`, data: s.jpeg })} 0 R`;
      ops += `q ${w} 0 0 ${h} 0 0 cm /Im2 Do Q\n`;
    }
    const content = add({ dict: "<<", data: Buffer.from(ops, "latin1") });
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${w} ${h}] /Contents ${content} 0 R /Resources << /Font << /F1 ${helv} 0 R /F2 ${jp} 0 R >> /XObject << /Im1 ${img} 0 R${scan} >> >> >>`));
  }
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objs[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  const chunks = [Buffer.from("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let pos = chunks[0].length;
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(pos);
    let b;
    if (typeof o === "string") b = Buffer.from(`${i + 1} 0 obj\n${o}\nendobj\n`, "latin1");
    else {
      const head = o.dict === "<<" ? "<<" : o.dict;
      b = Buffer.concat([
        Buffer.from(`${i + 1} 0 obj\n${head} /Length ${o.data.length} >>\nstream\n`, "latin1"),
        o.data,
        Buffer.from("\nendstream\nendobj\n", "latin1"),
      ]);
    }
    chunks.push(b);
    pos += b.length;
  });
  let xref = `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) xref += `${String(off).padStart(10, "0")} 00000 n \n`;
  xref += `trailer\n<< /Size ${objs.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${pos}\n%%EOF\n`;
  chunks.push(Buffer.from(xref, "latin1"));
  return Buffer.concat(chunks);
}

// n numbered pages of text, small so that rendering them is quick.
export function numberedPdf(n, size = { w: 200, h: 200 }) {
  return makePdf(Array.from({ length: n }, (_, i) => ({ ...size, text: [`Page ${i + 1}`] })));
}
