// ostrelay: delivers one input file, for one site, to the VQT UK storage
// through the vendor's cloud service. One run, one delivery, steps in a
// fixed order; the first failure ends the run with one log line, and its
// class goes to the launcher when the launcher asks (cause_file.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "access/settings.h"
#include "auth/auth.h"
#include "base/cause.h"
#include "base/error.h"
#include "base/out_of_memory.h"
#include "base/quote.h"
#include "cmd/ostrelay/cause_file.h"
#include "http/client.h"
#include "keyfile/keyfile.h"
#include "libcurl/curl_transport.h"
#include "logging/log.h"
#include "options/options.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "sysproxy/sysproxy.h"
#include "vqt/upload.h"

namespace ostrelay {
namespace {

constexpr char kDefaultServiceURL[] = OSTRELAY_DEFAULT_SERVICE_URL;

// How long the job request, and each storage request, may go without a
// byte moving either way (set by the build: 120 s and 600 s unless
// configured otherwise). An unattended run must not wait for ever on a
// peer that took a request and went silent, while a large file or a slow
// reply still goes through.
constexpr std::chrono::seconds kJobStallLimit{OSTRELAY_JOB_STALL_SECONDS};
constexpr std::chrono::seconds kStorageStallLimit{OSTRELAY_STORAGE_STALL_SECONDS};
static_assert(kJobStallLimit.count() > 0 && kStorageStallLimit.count() > 0,
              "the stall bounds must be positive");

struct SiteIdentity {
  std::string SegmentID;
  std::string CustomerID;
  std::string Postcode;
};

Status failIfPropertyNotFound(const std::string& key, bool found, const std::string& path) {
  if (found) return {};
  return Error{"Error: '" + key + "' not found in file " + path, Cause::kLocal};
}

// Reads the site identity: all three values, or the line that says what is
// missing.
Result<SiteIdentity> GetVQTID(const std::string& path) {
  Result<settings::SettingsMap> props = settings::LoadSettingsFile(path);
  if (!props.ok()) {
    return Error{"Error opening properties file: " + props.error().text, Cause::kLocal};
  }

  SiteIdentity id;
  for (const auto& [key, value] :
       {std::pair{"segment-id", &id.SegmentID}, std::pair{"customer-id", &id.CustomerID},
        std::pair{"postcode", &id.Postcode}}) {
    settings::LookupResult found = props->Lookup(key);
    if (Status s = failIfPropertyNotFound(key, found.found, path); !s.ok()) return s.error();
    *value = std::move(found.value);
  }

  logging::Print("Segment ID: " + id.SegmentID);
  logging::Print("Customer ID: " + id.CustomerID);
  logging::Print("Postcode: " + id.Postcode);
  return id;
}

// The optional settings file beside the binary, loaded once per run: the
// service address, the proxy keys and the key file are all read from this
// one value.
struct SettingsFile {
  std::string path;
  Result<settings::SettingsMap> props;
  bool present = false;  // the file is there, whether or not it loaded
};

SettingsFile LoadSettings(const std::string& dir) {
  std::string path = platform::JoinPath(dir, "ostrelay.properties");
  Result<settings::SettingsMap> props = settings::LoadSettingsFile(path);
  const bool present = props.ok() || platform::FileSize(path).ok();
  return SettingsFile{std::move(path), std::move(props), present};
}

// The service address from the optional settings file, or the default.
std::string GetCloudServiceURL(const SettingsFile& settings) {
  const Result<settings::SettingsMap>& props = settings.props;
  if (!props.ok()) {
    logging::Print("Error opening properties file: " + props.error().text +
                   ", will use default service URL " + kDefaultServiceURL);
    return kDefaultServiceURL;
  }
  const std::string key = "cloud.service-url";
  settings::LookupResult url = props->Lookup(key);
  if (url.found) return url.value;
  logging::Print("Unable to find property " + key + " in file " + settings.path +
                 ", will use default service URL: " + kDefaultServiceURL);
  return kDefaultServiceURL;
}

// The opt-in proxy keys of the optional settings file.
struct ProxySettings {
  bool system = false;      // proxy.source=system: the system's proxy settings
  bool integrated = false;  // proxy.auth=integrated: log on as the running account
};

// Reads the proxy keys from the settings file without a word of its own:
// a file that cannot be loaded (GetCloudServiceURL has said so) or an
// absent key gives the default. A value other than the two accepted ones
// is an error, which ends the run before any request.
Result<ProxySettings> GetProxySettings(const SettingsFile& settings) {
  ProxySettings chosen;
  const Result<settings::SettingsMap>& props = settings.props;
  if (!props.ok()) return chosen;
  // Whether key holds other; an error when it holds neither value.
  const auto read = [&](const std::string& key, const std::string& usual, const std::string& other,
                        bool& chose_other) -> Status {
    const settings::LookupResult value = props->Lookup(key);
    chose_other = value.found && value.value == other;
    if (!value.found || value.value == usual || chose_other) return {};
    return Error{"Error: invalid value " + Quote(value.value) + " for property " + key +
                     " in file " + settings.path + ", accepted values: " + usual + ", " + other,
                 Cause::kLocal};
  };
  if (Status s = read("proxy.source", "environment", "system", chosen.system); !s.ok()) {
    return s.error();
  }
  if (Status s = read("proxy.auth", "basic", "integrated", chosen.integrated); !s.ok()) {
    return s.error();
  }
  return chosen;
}

// Whether path names a file by itself, rather than relative to a directory:
// a root, a drive or a share on Windows, a leading slash on POSIX.
bool StandsAlone(const std::string& path) {
  if (!platform::VolumeName(path, platform::kNativePathFlavor).empty()) return true;
  if (path.empty()) return false;
  return path[0] == '/' ||
         (platform::kNativePathFlavor == platform::PathFlavor::kWindows && path[0] == '\\');
}

// The API key of the run. -key on the command line, even empty, is used as
// it is; without it, the file that the optional key cloud.api-key-file
// names (relative to dir) holds the key. Without either the key is empty,
// as it always was. A settings file that is there but does not load may
// name a key file the run cannot see: without -key the run stops rather
// than go on with no key. The key itself is never logged.
Result<std::string> GetAPIKey(const SettingsFile& settings, const std::string& dir,
                              const options::Options& opts) {
  if (!settings.props.ok()) {
    if (!settings.present || opts.key_given) return opts.key;
    return Error{"Error: the API key file could not be read because the settings file " +
                     settings.path + " has an error",
                 Cause::kLocal};
  }
  const std::string key = "cloud.api-key-file";
  const settings::LookupResult named = settings.props->Lookup(key);
  if (!named.found) return opts.key;
  if (named.value.empty()) {
    if (opts.key_given) return opts.key;  // -key wins; no file is named
    return Error{"Error: empty value for property " + key + " in file " + settings.path,
                 Cause::kLocal};
  }
  const std::string file =
      StandsAlone(named.value) ? named.value : platform::JoinPath(dir, named.value);
  if (opts.key_given) {
    logging::Print("Using the API key given with -key; the API key file " + file + " was not read");
    return opts.key;
  }
  // "${VAR}/api-key" with VAR unset would name a file at the root.
  if (!named.empty_variable.empty()) {
    return Error{"Error: environment variable " + named.empty_variable + " used by property " +
                     key + " in file " + settings.path + " is not set or empty",
                 Cause::kLocal};
  }
  // The settings file says where the key goes: no one else may change it.
  if (Status s = access::CheckSettingsAccess(settings.path, dir); !s.ok()) {
    return Error{"Error reading API key file: " + s.error().text, Cause::kLocal};
  }
  Result<std::string> read = keyfile::ReadKeyFile(file);
  if (!read.ok()) return Error{"Error reading API key file: " + read.error().text, Cause::kLocal};
  logging::Print("Using the API key from file " + file);
  return read;
}

// Logs each distinct line of the proxy decisions once (sysproxy::
// DecisionLines): the address's scheme, host and port, the source, what was
// refused, and the proxy's scheme, host and port or "direct". Neither user
// information nor a path or query (a storage address carries its signature
// there) is shown.
sysproxy::DecisionLog LogProxyDecisions() {
  auto seen = std::make_shared<std::set<std::string>>();
  return [seen](const address::Url& target, const sysproxy::Decision& decision) {
    for (const std::string& line : sysproxy::DecisionLines(target, decision)) {
      if (seen->insert(line).second) logging::Print(line);
    }
  };
}

// The verify flag is accepted and passed along; nothing depends on it.
Status uploadToVQT(http::Client& client, const vqt::UploadDetails& details,
                   const std::string& input_path, bool /*verify*/) {
  Result<std::uint64_t> size = platform::FileSize(input_path);
  if (!size.ok()) return Error{size.error().text, Cause::kLocal};
  return vqt::UploadFile(client, details, input_path, std::to_string(size.value()),
                         kStorageStallLimit);
}

// The steps after the command line, in order. A failed step ends the run
// with its error, which holds the whole line to log.
Status Deliver(const std::string& program, const options::Options& opts) {
  Result<std::string> dir =
      platform::AbsolutePath(platform::DirectoryPart(program, platform::kNativePathFlavor));
  if (!dir.ok()) {
    return Error{"Unable to determine binary directory: " + dir.error().text, Cause::kLocal};
  }
  logging::Print("Directory of binary: " + dir.value());

  Result<SiteIdentity> id = GetVQTID(platform::JoinPath(dir.value(), "vqt-uk.id"));
  if (!id.ok()) return id.error();

  Result<platform::Buffer> metadata = platform::ReadFile(opts.metadata);
  if (!metadata.ok()) {
    return Error{"Error reading metadata file " + opts.metadata + ": " + metadata.error().text,
                 Cause::kLocal};
  }

  const SettingsFile settings = LoadSettings(dir.value());
  const std::string service_url = GetCloudServiceURL(settings);
  const Result<ProxySettings> proxy_settings = GetProxySettings(settings);
  if (!proxy_settings.ok()) return proxy_settings.error();
  const Result<std::string> api_key = GetAPIKey(settings, dir.value(), opts);
  if (!api_key.ok()) return api_key.error();

  // The one HTTP client of the run; it reads the proxy settings now.
  const address::ProxyEnvironment proxy_env =
      address::ProxyEnvironment::Read([](std::string_view name) { return platform::GetEnv(name); });
  curl::CurlTransport transport(proxy_settings->integrated ? curl::ProxyLogonMode::kIntegrated
                                                           : curl::ProxyLogonMode::kBasic);
  std::unique_ptr<sysproxy::SystemProxies> system_proxies;
  if (proxy_settings->system) {
    system_proxies = std::make_unique<sysproxy::SystemProxies>(proxy_env, LogProxyDecisions());
  }
  http::Client client = system_proxies ? http::Client(transport, *system_proxies)
                                       : http::Client(transport, proxy_env);

  Result<vqt::UploadDetails> details =
      auth::CreateJob(client, service_url, id->SegmentID, id->CustomerID, id->Postcode,
                      api_key.value(), metadata->view(), kJobStallLimit);
  if (!details.ok()) {
    return Prefixed("Error getting upload details from cloud service: ", details.error());
  }

  if (Status s = uploadToVQT(client, details.value(), opts.input, opts.verify); !s.ok()) {
    return Prefixed("Error uploading to VQT: ", s.error());
  }
  logging::Print("Successfully uploaded file " + opts.input + " to VQT UK");
  return {};
}

// How a run ends: its exit status and the class of its outcome.
struct Outcome {
  int status = 0;
  Cause cause = Cause::kNone;
};

Outcome Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const std::string program = args.empty() ? std::string() : args[0];
  const options::ParseResult parsed =
      options::Parse(program, std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));
  if (parsed.exit_text) {
    platform::WriteStderr(*parsed.exit_text);
    // Status 1 here means memory ran out, not a mistake in the command line.
    return {parsed.exit_status, parsed.exit_status == 2 ? Cause::kUsage : Cause::kOther};
  }
  // The one place a failed step is reported.
  if (Status s = Deliver(program, parsed.options); !s.ok()) {
    logging::Print(s.error().text);
    return {1, s.error().cause};
  }
  return {0, Cause::kNone};
}

}  // namespace
}  // namespace ostrelay

int main(int argc, char** argv) {
  ostrelay::platform::PrepareProcess();
  // Last resort: the steps report their own; this catches the rest. The
  // line is printed from static text, which needs no memory.
  const ostrelay::Outcome outcome =
      ostrelay::CatchOutOfMemory([&] { return ostrelay::Run(argc, argv); },
                                 [] {
                                   ostrelay::logging::Print("Error: out of memory");
                                   return ostrelay::Outcome{1, ostrelay::Cause::kOther};
                                 });
  ostrelay::HandOverCause(outcome.cause);
  return outcome.status;
}
