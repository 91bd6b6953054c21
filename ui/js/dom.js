// Small helpers for the page's elements.

export const $ = (id) => document.getElementById(id);

// Smooth scrolling, unless the system asks for reduced motion.
export function smooth() {
  return matchMedia("(prefers-reduced-motion: reduce)").matches ? "auto" : "smooth";
}
