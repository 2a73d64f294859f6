#include "app/settings.h"

#include <re2/re2.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "build_config.h"

namespace qc {

namespace {

// A .env file larger than this is not a settings file; it is ignored like an unreadable one.
constexpr std::uint64_t kMaxEnvBytes = 1 << 20;

const RE2& envLinePattern() {
  static const RE2 re(R"(^\s*([A-Z0-9_]+)\s*=\s*(.*?)\s*$)");
  return re;
}

std::string_view trimQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string valueOf(const Environment& env, const char* key) { return env.get(key).value_or(""); }

}  // namespace

void applyEnvText(std::string_view text, Environment& env) {
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string key, value;
    if (!RE2::PartialMatch(line, envLinePattern(), &key, &value)) continue;
    if (env.get(key)) continue;  // the environment, and an earlier line, win
    env.set(key, std::string(trimQuotes(value)));
  }
}

std::optional<std::string> envLineValue(std::string_view value) {
  // Line breaks would end the line; a quote at either end would be taken off by the reader,
  // however it were written.
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // The reader's pattern matches UTF-8 text only.
  if (!isValidUTF8(value)) return std::nullopt;
  if (!value.empty() &&
      (value.front() == '"' || value.front() == '\'' || value.back() == '"' || value.back() == '\''))
    return std::nullopt;
  // White space at either end would be taken off too, unless quotes enclose it.
  if (!value.empty() && (isSpace(value.front()) || isSpace(value.back())))
    return "\"" + std::string(value) + "\"";
  return std::string(value);
}

Result<std::string> withEnvSetting(std::string_view text, std::string_view key, std::string_view value) {
  const std::optional<std::string> written = envLineValue(value);
  if (!written)
    return fail(Error(".env 에 적을 수 없는 값입니다 (줄바꿈, 앞뒤의 따옴표, 또는 UTF-8 이 아닌 글자)"));
  std::string out;
  // A byte order mark stays where it is; the first line is read after it, as the loader does.
  std::size_t bom = 0;
  if (text.starts_with(kBOM)) {
    out.append(kBOM);
    text.remove_prefix(kBOM.size());
    bom = kBOM.size();
  }
  bool replaced = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    const std::string_view ending = nl == std::string_view::npos ? std::string_view() : text.substr(nl, 1);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view bare = line;
    while (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    std::string lineKey, lineValue;
    if (RE2::PartialMatch(bare, envLinePattern(), &lineKey, &lineValue) && lineKey == key) {
      if (replaced) continue;
      replaced = true;
      out.append(key).append("=").append(*written).append(line.substr(bare.size())).append(ending);
      continue;
    }
    out.append(line).append(ending);
  }
  if (!replaced) {
    if (out.size() > bom && out.back() != '\n') out += '\n';
    out.append(key).append("=").append(*written).append("\n");
  }
  return out;
}

std::filesystem::path linkTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path at = path;
  // As many links as the system itself follows before it gives up on a loop.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    fs::path to = fs::read_symlink(at, ec);
    if (ec) return at;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;
}

Result<void> rememberEnvSetting(const std::filesystem::path& path, std::string_view key,
                                std::string_view value) {
  namespace fs = std::filesystem;
  // A .env that is a link (to a file kept with the user's other settings) stays one: the file it
  // names is replaced, with the permissions it had.
  const fs::path target = linkTarget(path);
  auto text = readFile(target, kMaxEnvBytes);
  // A file that is there but cannot be read whole is left as it is rather than overwritten.
  std::error_code ec;
  const fs::file_status st = fs::status(target, ec);
  if (!text && fs::exists(st)) return fail(text.error());
  auto written = withEnvSetting(text ? std::string_view(*text) : std::string_view(), key, value);
  if (!written) return fail(written.error());
  if (text && st.permissions() != fs::perms::unknown)
    return writeFileAtomic(target, *written, ".tmp", st.permissions());
  return writeFileAtomic(target, *written);
}

Result<void> loadEnv(const std::filesystem::path& path, Environment& env) {
  auto text = readFile(path, kMaxEnvBytes);
  if (!text) {
    if (isKind(text.error(), errOpen)) return {};
    return fail(text.error());
  }
  applyEnvText(*text, env);
  return {};
}

std::string readBaseURL(const Environment& env) {
  std::string_view v;
  std::string raw = valueOf(env, "QUILLMAREN_URL");
  v = raw;
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v.empty()) return QC_DEFAULT_URL;
  return std::string(v);
}

Config fillConfig(const Environment& env, const ConfigInputs& in) {
  Config c;
  std::string out = valueOf(env, "OUTPUT_DIR");  // taken as is, not trimmed
  if (out.empty()) {
    c.outputDir = pathText(in.appDir / "output");
  } else {
    const std::filesystem::path p = pathFromUTF8(out);
    c.outputDir = p.is_absolute() ? out : pathText(in.appDir / p);
  }
  c.saveRaw = valueOf(env, "SAVE_RAW") == "1";
  c.deleteShots = valueOf(env, "DELETE_SNAPSHOTS") != "0";
  c.baseURL = readBaseURL(env);
  c.notify = valueOf(env, "NOTIFY") != "0";

  std::string shots = valueOf(env, "WOW_SCREENSHOTS_DIR");
  if (!shots.empty()) {
    const std::filesystem::path p = pathFromUTF8(shots);
    if (p.is_absolute()) {
      c.screenshotsDir = shots;
    } else if (!in.cwd.empty()) {
      c.screenshotsDir = pathText(in.cwd / p);
    }
  }
  if (c.screenshotsDir.empty() && in.findScreenshotsDir) c.screenshotsDir = in.findScreenshotsDir();
  return c;
}

}  // namespace qc
