// Evaluates the operators' polkit rule the way polkitd does -- the file run
// once with a `polkit` object whose addRule collects the rule functions --
// and asks it the questions systemd asks for manage-units. Exits 1 on the
// first wrong answer.
"use strict";
const fs = require("fs");
const vm = require("vm");

const rules = [];
const Result = { NOT_HANDLED: null, NO: "no", YES: "yes", AUTH_SELF: "auth_self",
                 AUTH_ADMIN: "auth_admin" };
const polkit = { Result, addRule: (f) => rules.push(f), log: () => {} };
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), { polkit });
if (rules.length !== 1) {
    console.error(`expected one rule, found ${rules.length}`);
    process.exit(1);
}

function ask(actionId, details, groups) {
    const action = { id: actionId, lookup: (k) => details[k] };
    const subject = { user: "op", groups, isInGroup: (g) => groups.includes(g) };
    return rules[0](action, subject);
}

const manage = "org.freedesktop.systemd1.manage-units";
const cases = [
    // [what, action, details, groups, expected]
    ["operator starts", manage, { unit: "Rostavel.service", verb: "start" }, ["rostavel"], "yes"],
    ["operator stops", manage, { unit: "Rostavel.service", verb: "stop" }, ["users", "rostavel"], "yes"],
    ["operator restarts", manage, { unit: "Rostavel.service", verb: "restart" }, ["rostavel"], null],
    ["operator reloads", manage, { unit: "Rostavel.service", verb: "reload" }, ["rostavel"], null],
    ["operator starts another unit", manage, { unit: "ssh.service", verb: "start" }, ["rostavel"], null],
    ["operator, unit name in other case", manage, { unit: "rostavel.service", verb: "start" }, ["rostavel"], null],
    ["operator, no details", manage, {}, ["rostavel"], null],
    ["operator enables unit files", "org.freedesktop.systemd1.manage-unit-files", { unit: "Rostavel.service", verb: "start" }, ["rostavel"], null],
    ["non-member starts", manage, { unit: "Rostavel.service", verb: "start" }, ["users"], null],
];

let failed = 0;
for (const [what, id, details, groups, expected] of cases) {
    const got = ask(id, details, groups);
    if (got !== expected) {
        console.error(`FAIL ${what}: expected ${expected}, got ${got}`);
        failed++;
    }
}
console.log(`${cases.length - failed}/${cases.length} cases passed`);
process.exit(failed ? 1 : 0);
