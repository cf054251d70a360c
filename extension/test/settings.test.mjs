// node --test extension/test
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { SITE_PERMISSIONS, askForSitePermissions } from "../settings.js";

const manifest = JSON.parse(readFileSync(new URL("../manifest.json", import.meta.url), "utf8"));

// Installing asks only for native messaging (plus storage and the menu,
// which show no warning); what reads the tabs is asked for when the site's
// icon is chosen, and that request is exactly the manifest's optional set.
test("the site mode's permissions are optional and asked for as a whole", async () => {
  assert.deepEqual(manifest.permissions, ["nativeMessaging", "storage", "contextMenus"]);
  assert.deepEqual([...manifest.optional_permissions].sort(), [...SITE_PERMISSIONS.permissions].sort());
  const asked = [];
  const answering = (answer) => ({
    request: async (what) => {
      asked.push(what);
      if (answer instanceof Error) {
        throw answer;
      }
      return answer;
    },
  });
  assert.equal(await askForSitePermissions(answering(true)), true);
  assert.equal(await askForSitePermissions(answering(false)), false);
  assert.equal(await askForSitePermissions(answering(new Error("This function must be called during a user gesture"))),
    false);
  assert.deepEqual(asked, [SITE_PERMISSIONS, SITE_PERMISSIONS, SITE_PERMISSIONS]);
});

test("the lowest browser version is stated", () => {
  assert.ok(Number(manifest.minimum_chrome_version) >= 104, "storage.session 102, the _favicon API 104");
});
