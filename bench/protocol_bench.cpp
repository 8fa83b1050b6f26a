/*
 * Times how fast the protocol layer writes and reads one certificates response of realistic size.
 * ten_certificates builds the shared input: ten entries with long subject and issuer names, a
 * 1,602-character encoded certificate and seven mechanisms each. The write benchmark serialises it
 * on every round and counts the bytes produced. The two read benchmarks serialise it once before
 * their loop and parse the same line on every round. The tag-last variant first moves the "result"
 * field to the end of the object.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "sign_lib/protocol/protocol.hpp"

namespace {

using namespace sign_lib::protocol;

// A certificates response as a token with ten signing certificates gives it.
WorkerResponse ten_certificates() {
  std::vector<CertificateInfo> certificates;
  for (int i = 0; i < 10; ++i) {
    certificates.push_back(CertificateInfo{
        std::to_string(i),
        "İmza Sertifikası " + std::to_string(i),
        "C=TR, SERIALNUMBER=12345678901, CN=ÇAĞRI ÖZTÜRK",
        "C=TR, L=Ankara, O=Kamu Sertifikasyon Merkezi, CN=Nitelikli Elektronik Sertifika Hizmet "
        "Sağlayıcısı - Sürüm 4",
        "Jan  1 00:00:00 2027 GMT",
        std::string(1600, 'A') + "==",
        {"CKM_RSA_PKCS", "CKM_SHA1_RSA_PKCS", "CKM_SHA256_RSA_PKCS", "CKM_SHA384_RSA_PKCS",
         "CKM_SHA512_RSA_PKCS", "CKM_RSA_PKCS_PSS", "CKM_SHA256_RSA_PKCS_PSS"},
        "RSA"});
  }
  return response::Certificates{{std::move(certificates), {"10 sertifika bulundu"}, {}}};
}

void BM_WriteCertificates(benchmark::State& state) {
  const WorkerResponse response = ten_certificates();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto line = write_response_line(response);
    // Bytes add up over every round, so SetBytesProcessed below reports write throughput rather
    // than one line's size.
    bytes += line.value().size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteCertificates);

void BM_ReadCertificates(benchmark::State& state) {
  const std::string line = write_response_line(ten_certificates()).value();
  for (auto _ : state) {
    auto response = read_response(line);
    if (!response) state.SkipWithError(response.error().c_str());
    benchmark::DoNotOptimize(response);
  }
  // Every round parses the same line, so the bytes processed are rounds times the line's length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadCertificates);

// The same line with the tag last, which takes the reader's tag scan first.
void BM_ReadCertificatesTagLast(benchmark::State& state) {
  std::string line = write_response_line(ten_certificates()).value();
  const std::string tag = R"("result":"certificates",)";
  // Position 1 is just after the opening brace, so this relies on the writer putting the tag
  // first. For example, {"result":"certificates","x":1} becomes {"x":1}.
  line.erase(1, tag.size());
  // The tag goes in before the last character, the closing brace, with its comma in front, so
  // {"x":1} becomes {"x":1,"result":"certificates"}.
  line.insert(line.size() - 1, R"(,"result":"certificates")");
  for (auto _ : state) {
    auto response = read_response(line);
    if (!response) state.SkipWithError(response.error().c_str());
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadCertificatesTagLast);

}  // namespace

BENCHMARK_MAIN();
