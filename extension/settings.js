// What a new profile starts with: the blue icon, applied by itself to each
// window as it first comes to the front. The options page changes both.
export const DEFAULT_SETTINGS = {
  auto: true,
  chosen: { kind: "builtin", id: "blue" },
};

// Choices saved by earlier versions carried no kind.
export function normaliseChoice(chosen) {
  if (!chosen) {
    return null;
  }
  if (chosen.kind) {
    return chosen;
  }
  return chosen.dataUrl ? { kind: "own", name: chosen.name, dataUrl: chosen.dataUrl }
    : { kind: "builtin", id: chosen.id };
}
