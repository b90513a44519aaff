// Custom actions of the ostrelay MSI (JScript, run by Windows Installer).
//
// CheckSiteValues (immediate, before costing): checks the public properties
//   and turns them into what the deferred steps write. The site values become
//   OSTRELAY_INI_* in the settings syntax, escaped so that ostrelay reads back
//   exactly the given text; a value that cannot be written that way sets
//   OSTRELAY_REFUSED to the message that stops the install. When the task
//   properties are given it sets OSTRELAY_TASK, which SetRegisterTaskData
//   (after costing) turns into RegisterTask, the deferred action's data:
//   five escape()d fields and then the install folder.
// RegisterTask (deferred, as LocalSystem): fills the task template installed
//   beside the exe, registers it with schtasks /Create /XML and deletes the
//   filled copy, which holds the API key.
// RemoveTask (deferred): schtasks /Delete on uninstall and on rollback.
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

  var task = ["TASK_INPUT", "TASK_METADATA", "TASK_KEY", "TASK_START"];
  count = 0;
  for (var i = 0; i < task.length; i++) if (given(task[i])) count++;
  if (count > 0 && count < task.length) {
    refuse("TASK_INPUT, TASK_METADATA, TASK_KEY and TASK_START go together: give all four, or none for no task.");
  } else if (count == task.length) {
    var account = given("TASK_ACCOUNT") ? Session.Property("TASK_ACCOUNT") : DEFAULT_ACCOUNT;
    var start = Session.Property("TASK_START");
    if (/^\d\d:\d\d$/.test(start)) start += ":00";
    if (!/^([01]\d|2[0-3]):[0-5]\d:[0-5]\d$/.test(start))
      refuse("TASK_START must be a time of day, hh:mm or hh:mm:ss (e.g. 02:30).");
    if (account != DEFAULT_ACCOUNT && !/^[^\\"%]+\\[^\\"%]+\$$/.test(account))
      refuse("TASK_ACCOUNT must name a group managed service account as DOMAIN\\name$ (passwords are not taken).");
    // The task starts the wrapper through cmd, which would expand a "%" and
    // end an argument at a '"'.
    for (var i = 0; i < task.length; i++) {
      var value = Session.Property(task[i]);
      if (/["%]/.test(value)) refuse(task[i] + " may not hold \" or %: the task's command line cannot carry them.");
      for (var j = 0; j < value.length; j++)
        if (value.charCodeAt(j) < 0x20) refuse(task[i] + " holds a control character.");
    }
    var fields = [Session.Property("TASK_INPUT"), Session.Property("TASK_METADATA"),
                  Session.Property("TASK_KEY"), start, account];
    for (var i = 0; i < fields.length; i++) fields[i] = escape(fields[i]);
    // SetRegisterTaskData adds the install folder once costing has set it.
    Session.Property("OSTRELAY_TASK") = fields.join(";");
  }
  return 1;
}

// The template with its placeholders filled in and the principal set for a
// service account (no password) or a group managed service account.
function filledTask(template, dir, input, metadata, key, start, account) {
  if (dir.charAt(dir.length - 1) == "\\") dir = dir.substring(0, dir.length - 1);
  var text = template;
  var fill = [["{{INSTALL_DIR}}", dir], ["{{INPUT_FILE}}", input], ["{{METADATA_FILE}}", metadata],
              ["{{API_KEY}}", key], ["{{START_TIME}}", start], ["{{RUN_AS_USER}}", account]];
  for (var i = 0; i < fill.length; i++) text = text.split(fill[i][0]).join(xmlText(fill[i][1]));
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
