// The front end's only colours. The stylesheet's theme (index.css) carries the
// same values under the same tokens; this table is what pages read when they
// need a colour in script (the Components page's swatches).

export interface PaletteColor {
  token: string;
  name: string | null; // null: no swatch on the Components page
  value: string;
}

export const palette: readonly PaletteColor[] = [
  { token: "zelk", name: "ZELK", value: "#aed13d" },
  { token: "zelk-disabled", name: "ZELK disabled", value: "#839e2e" },
  { token: "zelk-hover", name: "ZELK hover", value: "#b8d16a" },
  { token: "zelk-pressed", name: "ZELK pressed", value: "#98ba2c" },
  { token: "red", name: "Red", value: "#ff5252" },
  { token: "red-disabled", name: "Red disabled", value: "#974141" },
  { token: "red-hover", name: "Red hover", value: "#ff5252" },
  { token: "red-pressed", name: "Red pressed", value: "#df4949" },
  { token: "moon", name: "Moon", value: "#d1d2d4" },
  { token: "moon-thin", name: null, value: "#d1d2d480" },
  { token: "gray-light", name: "Light gray", value: "#757575" },
  { token: "gray", name: "Gray", value: "#424242" },
  { token: "gray-dark", name: "Dark gray", value: "#2f302f" },
];
