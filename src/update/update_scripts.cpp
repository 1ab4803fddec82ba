#include "update/update_scripts.h"

#include <array>
#include <utility>

namespace quorin {
namespace {

// The logging function both scripts define, on one line.
constexpr std::string_view kWriteUpdateLog =
    R"ps1(function Write-UpdateLog([string]$message) { Add-Content -Path $logPath -Value "$(Get-Date -Format o) $message" })ps1";

constexpr std::string_view kDownloadScriptTemplate =
    R"ps1($ErrorActionPreference = 'Stop'; $ProgressPreference = 'SilentlyContinue'; $url = '{url}'; $installer = '{installer}'; $logPath = '{logPath}'; function Write-UpdateLog([string]$message) { Add-Content -Path $logPath -Value "$(Get-Date -Format o) $message" }; Write-UpdateLog "downloading $url"; Invoke-WebRequest -Uri $url -OutFile $installer; Write-UpdateLog "downloaded installer $installer")ps1";

// Notes on the hand-off's text:
// - Get-AuthenticodeSignature takes the installer by -LiteralPath, so a
//   bracket in the temporary directory is not read as a wildcard.
// - An empty publisher accepts nothing, even a certificate whose subject is
//   empty too.
// - Start-Process joins -ArgumentList with blanks and quotes nothing, so the
//   installer path, which may hold blanks, goes to msiexec in double quotes.
//   A Windows path cannot contain a double quote, and this one ends in
//   ".msi", never in a backslash, so the quotes delimit it exactly.
//   https://learn.microsoft.com/en-us/powershell/module/microsoft.powershell.management/start-process
// - msiexec.exe is started from the system directory by full path: given a
//   bare name, Start-Process also looks in the current location, which is the
//   directory the application was started from.
// - `exit` inside the try block is flow control, not an error, so the catch
//   block does not see it.
constexpr std::string_view kHandoffScriptTemplate = R"ps1($ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$pidToWait = {pid}
$installer = '{installer}'
$appPath = '{appPath}'
$logPath = '{logPath}'
$publisher = '{publisher}'
{writeUpdateLog}
try {
    Write-UpdateLog 'installer handoff started'
    if (Get-Process -Id $pidToWait -ErrorAction SilentlyContinue) {
        Write-UpdateLog "waiting for app process $pidToWait"
        Wait-Process -Id $pidToWait -Timeout 60 -ErrorAction SilentlyContinue
    }
    $signature = Get-AuthenticodeSignature -LiteralPath $installer
    $signer = $signature.SignerCertificate
    if (($publisher.Length -eq 0) -or ($signature.Status -ne 'Valid') -or ($null -eq $signer) -or ($signer.Subject -ne $publisher)) {
        Write-UpdateLog "installer signature rejected, status $($signature.Status)"
        Start-Process -FilePath $appPath
        exit 1
    }
    if ($installer.ToLower().EndsWith('.msi')) {
        Write-UpdateLog 'running msi installer silently'
        $msiexec = Join-Path ([Environment]::SystemDirectory) 'msiexec.exe'
        $process = Start-Process -FilePath $msiexec -ArgumentList @('/i', ('"' + $installer + '"'), '/qn', '/norestart') -Wait -PassThru
    } else {
        Write-UpdateLog 'running exe installer silently'
        $process = Start-Process -FilePath $installer -ArgumentList '/S' -Wait -PassThru
    }
    Write-UpdateLog "installer exit code $($process.ExitCode)"
    Start-Sleep -Seconds 1
    Write-UpdateLog "relaunching $appPath"
    Start-Process -FilePath $appPath
    Write-UpdateLog 'updater completed'
    exit 0
} catch {
    Write-UpdateLog "updater failed: $($_.Exception.Message)"
    exit 1
}
)ps1";

using Substitution = std::pair<std::string_view, std::string_view>;

// Replaces each "{name}" of `substitutions` in one pass over the template;
// inserted values are never scanned again, so a value that happens to contain
// "{logPath}" stays as it is. Other braces are the script's own.
template <std::size_t N>
std::string fill(std::string_view text, const std::array<Substitution, N>& substitutions) {
  std::string out;
  std::size_t extra = 0;
  for (const auto& [name, value] : substitutions) extra += value.size();
  out.reserve(text.size() + extra);
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const auto& [name, value] : substitutions) {
        if (text.substr(i + 1).starts_with(name) && text.substr(i + 1 + name.size()).starts_with('}')) {
          out.append(value);
          i += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// UTF-8 forms of U+2018, U+2019, U+201A and U+201B share their first two bytes.
constexpr std::string_view kQuotePrefix = "\xE2\x80";
constexpr bool is_typographic_quote_tail(unsigned char byte) { return byte >= 0x98 && byte <= 0x9B; }

}  // namespace

std::string escape_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      out.append("''");
      ++i;
    } else if (text.substr(i).starts_with(kQuotePrefix) && i + 2 < text.size() &&
               is_typographic_quote_tail(static_cast<unsigned char>(text[i + 2]))) {
      const std::string_view quote = text.substr(i, 3);
      out.append(quote);
      out.append(quote);
      i += 3;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string build_download_script(std::string_view url, std::string_view installer,
                                  std::string_view log_path) {
  return fill(kDownloadScriptTemplate, std::array<Substitution, 3>{{
                                           {"url", url},
                                           {"installer", installer},
                                           {"logPath", log_path},
                                       }});
}

std::string build_handoff_script(std::uint32_t pid_to_wait, std::string_view installer,
                                 std::string_view app_path, std::string_view log_path,
                                 std::string_view publisher) {
  const std::string pid = std::to_string(pid_to_wait);
  return fill(kHandoffScriptTemplate, std::array<Substitution, 6>{{
                                          {"pid", pid},
                                          {"installer", installer},
                                          {"appPath", app_path},
                                          {"logPath", log_path},
                                          {"publisher", publisher},
                                          {"writeUpdateLog", kWriteUpdateLog},
                                      }});
}

}  // namespace quorin
