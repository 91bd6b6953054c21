// What the page is doing now, shared by its modules: the chosen tool, its
// files and options, the output folder and whether a run is under way.
import { TOOLS, defaults } from "./catalogue.js";

export const state = {
  tool: TOOLS[0],
  files: [],
  opts: defaults(TOOLS[0]),
  outDir: "",
  lastDir: "",
  busy: false,
  // Why the pages field holds the run back; empty when it doesn't.
  pagesWhy: "",
  // The list of each kind of file while another kind's tool is shown.
  lists: { pdf: [], img: [], txt: [] },
  // The run under way: { cancelled, controller }.
  run: null,
};
