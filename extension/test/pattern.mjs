// A deterministic picture for each size, in place of what a canvas draws, so
// the ICO the generator builds can be compared byte for byte with the fixture
// that the helper's native tests parse too (tests/native).
export function patternPixels(size) {
  const rgba = new Uint8ClampedArray(size * size * 4);
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const at = (y * size + x) * 4;
      rgba.set([(x * 255) / size, (y * 255) / size, size, x === y ? 0 : 255], at);
    }
  }
  return rgba;
}
