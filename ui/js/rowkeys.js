// A list whose rows hold controls, as one Tab stop: Tab reaches the control
// last used (at first the first row's first), Up and Down move to the same
// control of the row above or below, Left and Right among a row's controls,
// Home and End to the first and last row. A text field keeps Left, Right,
// Home and End for its own text.

const CONTROLS = "button:not(:disabled), input:not(:disabled)";

// What a control is within its row, so that the same one is found in another row.
function kindOf(el) {
  return el.dataset.act || el.className;
}

export function rowKeys(list) {
  let row = 0;
  let kind = "";
  let vertical = false; // Up and Down keep the kind asked for across rows that lack it

  const rows = () => [...list.children];
  const controls = (li) => (li ? [...li.querySelectorAll(CONTROLS)] : []);

  // The control for row r: the same kind as the last one used, else the
  // row's first.
  function pick(r) {
    const all = controls(rows()[r]);
    return all.find((c) => kindOf(c) === kind) || all[0] || null;
  }

  // Exactly one control of the list takes Tab.
  function settle() {
    const n = rows().length;
    row = Math.min(row, Math.max(0, n - 1));
    let target = pick(row);
    for (let r = 0; !target && r < n; r++) target = pick(r);
    for (const c of list.querySelectorAll("button, input")) c.tabIndex = c === target ? 0 : -1;
    return target;
  }

  function moveTo(target) {
    if (!target) return;
    for (const c of list.querySelectorAll('[tabindex="0"]')) c.tabIndex = -1;
    target.tabIndex = 0;
    target.focus();
  }

  list.addEventListener("focusin", (e) => {
    const li = e.target.closest("li");
    if (!li || !e.target.matches("button, input")) return;
    row = rows().indexOf(li);
    if (!vertical) kind = kindOf(e.target);
    for (const c of list.querySelectorAll('[tabindex="0"]')) if (c !== e.target) c.tabIndex = -1;
    e.target.tabIndex = 0;
  });

  list.addEventListener("keydown", (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const el = e.target;
    const li = el.closest("li");
    if (!li || !el.matches("button, input")) return;
    const inText = el.matches("input");
    const n = rows().length;
    const r = rows().indexOf(li);
    let target = null;
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      const step = e.key === "ArrowUp" ? -1 : 1;
      for (let q = r + step; !target && q >= 0 && q < n; q += step) target = pick(q);
    } else if (!inText && (e.key === "Home" || e.key === "End")) {
      target = e.key === "Home" ? pick(0) : pick(n - 1);
    } else if (!inText && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
      const all = controls(li);
      target = all[all.indexOf(el) + (e.key === "ArrowLeft" ? -1 : 1)] || null;
    } else {
      return;
    }
    e.preventDefault();
    if (!target) return;
    vertical = e.key === "ArrowUp" || e.key === "ArrowDown";
    if (!vertical) kind = kindOf(target);
    moveTo(target);
    vertical = false;
  });

  return { settle };
}
