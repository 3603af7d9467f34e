// Writes, as TypeScript, the two tables the pages use to guess the streamer's country and its
// currency, read from the ICU of the build machine: every system time-zone name (the old aliases
// such as "Asia/Calcutta" too) with the country it lies in, and every ISO 3166 country with the
// currency in use there today, and the list of ISO 4217 codes in common use. Run by
// scripts/gen-regions.mjs.
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>

#include <unicode/uenum.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

bool is_letters(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

}  // namespace

int main() {
  UErrorCode ec = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr, ec));
  if (U_FAILURE(ec)) {
    std::fprintf(stderr, "ICU lists no time zones: %s\n", u_errorName(ec));
    return 1;
  }
  std::map<std::string, std::string> zone_country;
  int32_t length = 0;
  while (const char* id = zones->next(&length, ec)) {
    char region[8] = {};
    UErrorCode e = U_ZERO_ERROR;
    icu::TimeZone::getRegion(icu::UnicodeString(id), region, sizeof region, e);
    if (U_SUCCESS(e) && is_letters(region, 2)) zone_country[id] = region;
  }
  std::map<std::string, std::string> country_currency;
  for (const char* const* c = uloc_getISOCountries(); *c != nullptr; ++c) {
    const std::string locale = std::string("und_") + *c;
    UChar code[4] = {};
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucurr_forLocale(locale.c_str(), code, 4, &e);
    if (U_FAILURE(e) || n != 3) continue;
    const std::string text{char(code[0]), char(code[1]), char(code[2])};
    if (is_letters(text, 3) && text != "XXX") country_currency[*c] = text;
  }
  std::vector<std::string> codes;
  UErrorCode ce = U_ZERO_ERROR;
  UEnumeration* all = ucurr_openISOCurrencies(UCURR_COMMON | UCURR_NON_DEPRECATED, &ce);
  while (U_SUCCESS(ce)) {
    const char* code = uenum_next(all, nullptr, &ce);
    if (code == nullptr) break;
    if (is_letters(code, 3) && code[0] != 'X') codes.emplace_back(code);
  }
  uenum_close(all);
  for (const auto& [country, currency] : country_currency)
    if (std::find(codes.begin(), codes.end(), currency) == codes.end()) codes.push_back(currency);
  std::sort(codes.begin(), codes.end());
  if (zone_country.empty() || country_currency.empty() || codes.empty()) {
    std::fprintf(stderr, "ICU gave an empty table\n");
    return 1;
  }
  std::printf("// Written by scripts/gen-regions.mjs from ICU %s; not kept in git.\n", U_ICU_VERSION);
  std::printf("// Time-zone name (old aliases too) -> ISO 3166 country.\nexport const ZONE_COUNTRY: Record<string, string> = {\n");
  for (const auto& [zone, country] : zone_country) std::printf("  \"%s\": \"%s\",\n", zone.c_str(), country.c_str());
  std::printf("};\n// ISO 3166 country -> the ISO 4217 currency in use there.\nexport const COUNTRY_CURRENCY: Record<string, string> = {\n");
  for (const auto& [country, currency] : country_currency) std::printf("  %s: \"%s\",\n", country.c_str(), currency.c_str());
  std::printf("};\n// The ISO 4217 codes in common use.\nexport const CURRENCY_CODES: readonly string[] = [\n");
  for (size_t i = 0; i < codes.size(); i += 12) {
    std::printf(" ");
    for (size_t j = i; j < codes.size() && j < i + 12; ++j) std::printf(" \"%s\",", codes[j].c_str());
    std::printf("\n");
  }
  std::printf("];\n");
  return 0;
}
