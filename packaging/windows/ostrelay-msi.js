// Custom actions of the ostrelay MSI (JScript, run by Windows Installer).
// The steps that need the Windows API (the data folder, the key file, the
// sites file, the task account's access) are in the C++ action DLL; these
// are the ones that only handle text and run schtasks.
//
// CheckSiteValues (immediate, before costing): checks the public properties
//   and turns them into what the deferred steps write. The settings values
//   become OSTRELAY_INI_* in the settings syntax, escaped so that ostrelay
//   reads back exactly the given text; a value that cannot be written that
//   way, or that ostrelay would refuse, sets OSTRELAY_REFUSED to the message
//   that stops the install. When the task properties are given it sets
//   OSTRELAY_TASK, which SetRegisterTaskData (after costing) turns into
//   RegisterTask, the deferred action's data: five escape()d fields and then
//   the install folder. OSTRELAY_ACCOUNT is the task's account, for the
//   key file; OSTRELAY_KNOWN_ACCOUNT the same or empty, for the data folder.
//   OSTRELAY_NO_KEY is set when a task is registered (or TASK_RUN_NOW=1)
//   with no key source at all: RunTask is then left out and
//   OstrelayCheckAccess warns.
// RegisterTask (deferred, as LocalSystem): fills the task template installed
//   beside the exe, registers it with schtasks /Create /XML and deletes the
//   filled copy. The task carries no API key: ostrelay reads it from the key
//   file that cloud.api-key-file names.
// RemoveTask (deferred): schtasks /Delete on uninstall and on rollback.
// RunTask (commit, as LocalSystem): schtasks /Run once the install has
//   succeeded, when TASK_RUN_NOW=1 and the task has a key source.
//
// Written for the JScript engine that Windows Installer loads (ES3: no JSON,
// no String.prototype.trim, no Array.prototype.indexOf).

var TASK_NAME = "ostrelay";
var DEFAULT_ACCOUNT = "NT AUTHORITY\\NETWORK SERVICE";

function hex4(code) {
  var s = code.toString(16).toUpperCase();
  while (s.length < 4) s = "0" + s;
  return s;
}

// The text that the settings reader gives back as `value`, or null with the
// reason in why[0]. Backslashes are doubled; blanks, tabs and form feeds at
// either end and every character outside printable ASCII become \uXXXX, so
// that neither the reader nor the INI writer trims or re-encodes them; a
// "#" or "!" first is escaped for readers that see it as a comment. "${"
// cannot be escaped (the reader resolves it as a reference whatever comes
// before it), nor can control characters or characters beyond U+FFFF.
function settingsValue(value, why) {
  if (value.indexOf("${") >= 0) {
    // No braces in the message: Windows Installer formats it again.
    why[0] = "holds a dollar sign followed by an opening brace, which ostrelay would read as a reference";
    return null;
  }
  var out = "";
  for (var i = 0; i < value.length; i++) {
    var c = value.charAt(i), code = value.charCodeAt(i);
    var edge = i == 0 || i == value.length - 1;
    if (code < 0x20 && code != 0x09 && code != 0x0C || code == 0x7F) {
      why[0] = "holds a control character";
      return null;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      why[0] = "holds a character beyond U+FFFF, which the settings syntax cannot write";
      return null;
    }
    if (c == "\\") out += "\\\\";
    else if (code > 0x7E || code == 0x09 || code == 0x0C || (edge && c == " ")) out += "\\u" + hex4(code);
    else if (i == 0 && (c == "#" || c == "!")) out += "\\" + c;
    else out += c;
  }
  return out;
}

function refuse(message) {
  if (Session.Property("OSTRELAY_REFUSED") == "")
    Session.Property("OSTRELAY_REFUSED") = "ostrelay: " + message;
}

function given(name) { return Session.Property(name) != ""; }

// One line in the install log.
function log(text) {
  try {
    var record = Session.Installer.CreateRecord(0);
    record.StringData(0) = "ostrelay: " + text;
    Session.Message(0x04000000, record);  // msiMessageTypeInfo
  } catch (e) {
    // Only the log line is lost.
  }
}

function setIni(property, target) {
  var why = [""];
  var value = Session.Property(property);
  var escaped = settingsValue(value, why);
  if (escaped == null) {
    refuse(property + " " + why[0] + ". Give the value without it, or write the file by hand.");
    return;
  }
  Session.Property(target) = escaped;
}

// The XML text of a value: &, <, >, " and ' as entities.
function xmlText(value) {
  return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
              .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
}

// A value of one of ostrelay's own choices, as ostrelay checks it: exactly
// one of the accepted words, in lower case.
function setChoice(property, target, choices) {
  var value = Session.Property(property);
  for (var i = 0; i < choices.length; i++) {
    if (value == choices[i]) {
      Session.Property(target) = value;
      return;
    }
  }
  refuse(property + " must be " + choices.join(" or ") + ".");
}

// A task's random delay as Task Scheduler takes it: an xs:duration of days,
// hours, minutes and seconds (PT10M, PT1H30M, P1D), or empty for none.
function isDelay(value) {
  return /^P(\d+D)?(T(\d+H)?(\d+M)?(\d+S)?)?$/.test(value) && value != "P" &&
         value.charAt(value.length - 1) != "T";
}

function CheckSiteValues() {
  var site = ["SEGMENT_ID", "CUSTOMER_ID", "POSTCODE"];
  var count = 0;
  for (var i = 0; i < site.length; i++) if (given(site[i])) count++;
  if (count > 0 && count < site.length) {
    refuse("SEGMENT_ID, CUSTOMER_ID and POSTCODE go together: give all three, or none to keep vqt-uk.id as it is.");
  } else if (count == site.length) {
    for (var i = 0; i < site.length; i++) setIni(site[i], "OSTRELAY_INI_" + site[i]);
  }
  if (given("SERVICE_URL")) setIni("SERVICE_URL", "OSTRELAY_INI_SERVICE_URL");
  if (given("PROXY_SOURCE")) setChoice("PROXY_SOURCE", "OSTRELAY_INI_PROXY_SOURCE", ["environment", "system"]);
  if (given("PROXY_AUTH")) setChoice("PROXY_AUTH", "OSTRELAY_INI_PROXY_AUTH", ["basic", "integrated"]);

  // The task's account: TASK_ACCOUNT, else the account of the last install
  // (an upgrade or a repair), else NETWORK SERVICE for a first install or a
  // task registered now. OSTRELAY_KNOWN_ACCOUNT stays empty when none of
  // these tells (an upgrade from a version that kept no account): the data
  // folder's access is then left as it is.
  var taskGiven = given("TASK_INPUT") || given("TASK_METADATA") || given("TASK_START");
  var first = !given("Installed") && !given("WIX_UPGRADE_DETECTED");
  var known = given("TASK_ACCOUNT") ? Session.Property("TASK_ACCOUNT")
            : given("OSTRELAY_SAVED_ACCOUNT") ? Session.Property("OSTRELAY_SAVED_ACCOUNT")
            : taskGiven || first ? DEFAULT_ACCOUNT : "";
  var account = known == "" ? DEFAULT_ACCOUNT : known;
  if (account != DEFAULT_ACCOUNT && !/^[^\\"%;]+\\[^\\"%;]+\$$/.test(account))
    refuse("TASK_ACCOUNT must name a group managed service account as DOMAIN\\name$ (passwords are not taken).");
  Session.Property("OSTRELAY_ACCOUNT") = account;
  Session.Property("OSTRELAY_KNOWN_ACCOUNT") = known;

  // The key goes to a file and never to a command line, so any text passes
  // but control characters, which no header can carry. The message never
  // shows the key.
  var key = Session.Property("TASK_KEY");
  for (var j = 0; j < key.length; j++) {
    if (key.charCodeAt(j) < 0x20 || key.charCodeAt(j) == 0x7F) {
      refuse("TASK_KEY holds a control character.");
      break;
    }
  }

  var task = ["TASK_INPUT", "TASK_METADATA", "TASK_START"];
  count = 0;
  for (var i = 0; i < task.length; i++) if (given(task[i])) count++;
  if (count > 0 && count < task.length) {
    refuse("TASK_INPUT, TASK_METADATA and TASK_START go together: give all three, or none for no task.");
  } else if (count == task.length) {
    var start = Session.Property("TASK_START");
    if (/^\d\d:\d\d$/.test(start)) start += ":00";
    if (!/^([01]\d|2[0-3]):[0-5]\d:[0-5]\d$/.test(start))
      refuse("TASK_START must be a time of day, hh:mm or hh:mm:ss (e.g. 02:30).");
    var delay = Session.Property("TASK_RANDOM_DELAY");
    if (delay != "" && !isDelay(delay))
      refuse("TASK_RANDOM_DELAY must be a duration such as PT10M, PT1H or PT0S.");
    // Task Scheduler expands %NAME% in the task's arguments, and a '"' would
    // end one.
    for (var i = 0; i < 2; i++) {
      var value = Session.Property(task[i]);
      if (/["%]/.test(value)) refuse(task[i] + " may not hold \" or %: the task's command line cannot carry them.");
      for (var j = 0; j < value.length; j++)
        if (value.charCodeAt(j) < 0x20) refuse(task[i] + " holds a control character.");
    }
    var fields = [Session.Property("TASK_INPUT"), Session.Property("TASK_METADATA"), start, account, delay];
    for (var i = 0; i < fields.length; i++) fields[i] = escape(fields[i]);
    // SetRegisterTaskData adds the install folder once costing has set it.
    Session.Property("OSTRELAY_TASK") = fields.join(";");
  }
  var runNow = Session.Property("TASK_RUN_NOW");
  if (runNow != "" && runNow != "1") refuse("TASK_RUN_NOW must be 1, or left out.");

  // The key's sources: TASK_KEY or KEY_FILE (one of them), a key file in
  // place (which an install never replaces), the -key of the task being
  // replaced (OstrelayKeySources found it; it moves into the key file). A
  // repair writes no key file, whatever a cached transform gives.
  var keyFile = Session.Property("KEY_FILE");
  if (key != "" && keyFile != "") refuse("Give TASK_KEY or KEY_FILE, not both.");
  var repair = given("Installed");
  var found = given("OSTRELAY_KEY_FILE_FOUND");
  var fromTask = given("OSTRELAY_TASK_HAS_KEY") && !repair;
  if (repair && (key != "" || keyFile != "")) {
    var source = key != "" ? "TASK_KEY" : "KEY_FILE";
    if (found) log("kept the key file " + Session.Property("CommonAppDataFolder") + "ostrelay\\api-key as it is; " + source +
                   " is not used (an install, upgrade or repair never replaces a key file: rotate the key with ostrelay-key import or set)");
    else log("a repair writes no key file: " + source + " is not used (write it with ostrelay-key import or set)");
  }
  var hasKey = found || fromTask || !repair && (key != "" || keyFile != "");
  if ((count == task.length || runNow == "1") && !hasKey) Session.Property("OSTRELAY_NO_KEY") = "1";

  // A task registered now passes no key: ostrelay reads it from the key file,
  // written now from TASK_KEY or KEY_FILE, moved from the old task's -key,
  // or later with ostrelay-key import or set.
  if (key != "" || keyFile != "" || fromTask || count == task.length) {
    var why = [""];
    var file = settingsValue(Session.Property("CommonAppDataFolder") + "ostrelay\\api-key", why);
    if (file == null) refuse("The key file's path " + why[0] + ".");
    else Session.Property("OSTRELAY_INI_API_KEY_FILE") = file;
  }
  return 1;
}

// The template with its placeholders filled in, the trigger's random delay
// set (removed when delay is empty or zero) and the principal set for a service
// account (no password) or a group managed service account.
function filledTask(template, dir, input, metadata, start, account, delay) {
  if (dir.charAt(dir.length - 1) == "\\") dir = dir.substring(0, dir.length - 1);
  var text = template;
  var fill = [["{{INSTALL_DIR}}", dir], ["{{INPUT_FILE}}", input], ["{{METADATA_FILE}}", metadata],
              ["{{START_TIME}}", start], ["{{RUN_AS_USER}}", account]];
  for (var i = 0; i < fill.length; i++) text = text.split(fill[i][0]).join(xmlText(fill[i][1]));
  var randomDelay = /<RandomDelay>[^<]*<\/RandomDelay>/;
  if (/^(P(0+D)?(T(0+H)?(0+M)?(0+S)?)?)?$/.test(delay)) text = text.replace(/[ \t]*<RandomDelay>[^<]*<\/RandomDelay>\r?\n?/, "");
  else text = text.replace(randomDelay, "<RandomDelay>" + xmlText(delay) + "</RandomDelay>");
  if (account == DEFAULT_ACCOUNT) {
    text = text.replace("<LogonType>Password</LogonType>", "<LogonType>ServiceAccount</LogonType>");
  }
  return text;
}

function run(command) {
  var shell = new ActiveXObject("WScript.Shell");
  return shell.Run(command, 0, true);
}

function systemTool(name) {
  var fso = new ActiveXObject("Scripting.FileSystemObject");
  return "\"" + fso.GetSpecialFolder(1).Path + "\\" + name + "\"";
}

function RegisterTask() {
  var fields = Session.Property("CustomActionData").split(";");
  for (var i = 0; i < 5; i++) fields[i] = unescape(fields[i]);
  var dir = fields.slice(5).join(";");
  if (dir.charAt(dir.length - 1) != "\\") dir += "\\";
  var fso = new ActiveXObject("Scripting.FileSystemObject");
  var source = fso.OpenTextFile(dir + "ostrelay-task.xml", 1, false, -1);  // UTF-16
  var template = source.ReadAll();
  source.Close();
  var xml = filledTask(template, dir, fields[0], fields[1], fields[2], fields[3], fields[4]);
  var filled = dir + "ostrelay-task.site.xml";
  var out = fso.CreateTextFile(filled, true, true);  // UTF-16 with a byte-order mark
  out.Write(xml);
  out.Close();
  var status;
  try {
    status = run(systemTool("schtasks.exe") + " /Create /XML \"" + filled + "\" /TN " + TASK_NAME + " /F");
  } finally {
    fso.DeleteFile(filled, true);
  }
  return status == 0 ? 1 : 3;
}

function RemoveTask() {
  run(systemTool("schtasks.exe") + " /Delete /TN " + TASK_NAME + " /F");
  return 1;
}

// A task that does not start is no reason to undo the install: its status
// goes to the installer's log.
function RunTask() {
  var status = run(systemTool("schtasks.exe") + " /Run /TN " + TASK_NAME);
  log("schtasks /Run /TN " + TASK_NAME + " ended with status " + status + ".");
  return 1;
}
