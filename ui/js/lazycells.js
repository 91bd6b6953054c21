// Pictures for the cells of a long grid of pages: a cell gets its picture
// when it comes near the screen, one drawing at a time, and gives it back once
// it is scrolled far away, so a document of a thousand pages costs what one
// screen of them costs. The "Choose pages" grid and the Organise workspace
// both draw their pages this way.

// root: the scrolling element the cells are seen through; draw(cell) resolves
// to a canvas for the cell (or null); put(cell, canvas) places it.
export function lazyCells({ root, draw, put, margin = "300px 0px" }) {
  let queue = [];
  let drawing = false;
  let live = true;
  const has = (cell) => !!cell.querySelector("canvas");

  const seen = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const cell = e.target;
      if (e.isIntersecting) {
        if (!has(cell) && !queue.includes(cell)) queue.push(cell);
      } else {
        queue = queue.filter((c) => c !== cell);
        releaseIn(cell);
      }
    }
    if (!drawing) drawNext();
  }, { root, rootMargin: margin });

  async function drawNext() {
    drawing = true;
    while (queue.length && live) {
      const cell = queue.shift();
      try {
        const canvas = await draw(cell);
        if (!canvas) continue;
        if (!live || !cell.isConnected || has(cell)) {
          release(canvas);
          continue;
        }
        put(cell, canvas);
      } catch {
        // A page that will not draw keeps its blank cell and its number.
      }
    }
    drawing = false;
  }

  return {
    watch(cell) {
      seen.observe(cell);
    },
    forget(cell) {
      seen.unobserve(cell);
      queue = queue.filter((c) => c !== cell);
      releaseIn(cell);
    },
    // Drawing ends; pictures already drawn go with their cells.
    stop() {
      live = false;
      seen.disconnect();
      queue = [];
    },
  };
}

export function release(canvas) {
  canvas.width = 0;
  canvas.height = 0;
  canvas.remove();
}

export function releaseIn(el) {
  for (const c of el.querySelectorAll("canvas")) release(c);
}
