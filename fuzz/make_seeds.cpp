// Writes the seed inputs of the fuzz targets into a folder (one sub-folder
// per target), from archives made by the writer and the encoder: stored,
// packed, encrypted, solid and audio entries, folders, comments stored and
// packed, volumes with split entries, sealed archives, hostile names, odd
// blocks, and the answers and faults that lead a run into the prompts and
// the fatal stop; and small Windows programs and icon files for the header
// readers.
//
//   kel_fuzz_seeds OUT
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/format/format.h"
#include "lib/common/crc32.h"
#include "fuzz/sfx_input.h"
#include "kelpak/encode/encoder20.h"
#include "kelpak/pe/pe_image.h"
#include "kelpak/pe/pe_resources.h"
#include "kelpak/write/writer.h"

namespace fs = std::filesystem;
using kelfuzz::SfxInput;

namespace {

fs::path Out;

void Save(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(Out / target);
  std::ofstream f(Out / target / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) {
    fprintf(stderr, "kel_fuzz_seeds: cannot write %s\n", (Out / target / name).string().c_str());
    exit(1);
  }
}

ByteVector Text(size_t size, uint32_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "kel ", "archive ", "1234 ", "setup "};
  ByteVector out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    const char* w = words[(x >> 16) & 7];
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(size);
  return out;
}

ByteVector Noise(size_t size, uint32_t seed) {
  ByteVector out(size);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525 + 1013904223;
    b = uint8_t(x >> 24);
  }
  return out;
}

// A slowly changing 8-bit signal, two channels: what the audio mode is for.
ByteVector Audio(size_t size) {
  ByteVector out(size);
  for (size_t i = 0; i < size; i++) out[i] = uint8_t(128 + 60 * ((i / 2) % 200 < 100 ? 1 : -1) + (i % 7));
  return out;
}

ByteVector Pack(const ByteVector& data, int audio = -1, uint32_t alignment = 1) {
  EncoderOptions o;
  o.level = 3;
  o.audio = audio;
  o.alignment = alignment;
  return Compress20(data.data(), data.size(), o);
}

// The bytes before the marker: a module's worth of code-like bytes, with a
// false marker in it that the search must pass over.
ByteVector ModulePrefix() {
  ByteVector prefix = Noise(700, 7);
  const uint8_t falseMarker[] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00, 0, 0, 0x74};
  std::copy(std::begin(falseMarker), std::end(falseMarker), prefix.begin() + 300);
  return prefix;
}

FileEntry Named(const std::string& name, uint8_t method = '0') {
  FileEntry e;
  e.name = name;
  e.method = method;
  return e;
}

void AddPackedEntry(ArchiveWriter& w, const std::string& name, const ByteVector& data, const std::string& password = "",
                    uint16_t flags = 0, int audio = -1) {
  FileEntry e = Named(name, '3');
  e.flags = flags;
  ByteVector packed = Pack(data, audio, password.empty() ? 1 : 16);
  w.AddPacked(e, packed, uint32_t(data.size()), Crc32Of(data), password);
}

std::vector<uint8_t> Answers(std::initializer_list<uint8_t> bytes) { return bytes; }

void SaveSfx(const std::string& name, SfxInput in) {
  std::vector<uint8_t> whole = kelfuzz::Encode(in);
  Save("sfx", name, whole);
  // The archiver's input is the volumes part alone.
  size_t volumesAt = 6 + (in.answers.size() & 0xFF);
  Save("archiver", name, std::vector<uint8_t>(whole.begin() + volumesAt, whole.end()));
}

// A plain archive: two stored files, a packed one, a folder and a file in
// it, with a stored comment that sets the caption and shows a line.
ByteVector BasicArchive(bool withPrefix, const std::string& comment, bool sealed = false) {
  ArchiveWriter w;
  if (withPrefix) w.AddPrefix(ModulePrefix());
  CommentBlock c = CommentBlock::Stored(comment);
  MainOptions mo;
  mo.sealed = sealed;
  w.BeginArchive(mo, comment.empty() ? nullptr : &c);
  w.AddStored(Named("a.txt"), Text(300, 1));
  w.AddDirectory(Named("dir"));
  w.AddStored(Named("dir\\b.txt"), Text(40, 2));
  AddPackedEntry(w, "packed.txt", Text(30000, 3));
  w.AddStored(Named("empty.txt"), {});
  if (sealed) w.Seal();
  return w.bytes();
}

void SfxSeeds() {
  const std::string script = "Title=Fuzz setup\r\nText=Welcome to 100%% of it\r\nText=Second line\r\n";
  // Extract at once into the start folder.
  SaveSfx("basic", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {BasicArchive(true, script)}});
  SaveSfx("plain", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {BasicArchive(false, "")}});
  // The user's files are there: every answer of the replace prompt in
  // turn (Yes, No, Rename to a new name, Yes to All ...).
  SaveSfx("replace", {kelfuzz::kUserFiles, 0, 0, 0, Answers({0, 0, 2, 0, 1, 3}), {BasicArchive(true, script)}});
  SaveSfx("replace_cancel", {kelfuzz::kUserFiles, 0, 0, 0, Answers({0, 5}), {BasicArchive(true, script)}});
  SaveSfx("replace_noall", {kelfuzz::kUserFiles, 0, 0, 0, Answers({0, 4}), {BasicArchive(true, script)}});
  // Browse to another folder first, then extract there.
  SaveSfx("browse", {0, 0, 0, 0, Answers({2, 1, 0}), {BasicArchive(true, script)}});
  // The script does everything: destination, overwrite, setup command.
  SaveSfx("script_silent",
          {kelfuzz::kUserFiles | kelfuzz::kProgramFiles, 0, 0, 0, {},
           {BasicArchive(true, "Path=.\\out\r\nOverwrite=1\r\nSetup=run.exe /q\r\nSilent=1\r\n")}});
  SaveSfx("script_path", {kelfuzz::kProgramFiles, 0, 0, 0, Answers({0}),
                          {BasicArchive(true, "Path=Tools\\App\nSilent\n")}});
  SaveSfx("script_tempmode", {0, 0, 0, 0, Answers({0}), {BasicArchive(true, "TempMode=Install now?\r\nSetup=go.exe\r\n")}});
  SaveSfx("script_tempmode_no", {0, 0, 0, 0, Answers({1}), {BasicArchive(true, "TempMode=Install now?\r\n")}});

  // A packed comment.
  {
    ArchiveWriter w;
    w.AddPrefix(ModulePrefix());
    CommentBlock c = CommentBlock::Packed("Title=Packed comment\r\nText=" + std::string(200, 'x') + "\r\nSilent=1\r\n",
                                          [](const ByteVector& t) { return Pack(t); });
    w.BeginArchive({}, &c);
    AddPackedEntry(w, "one.txt", Text(5000, 9));
    SaveSfx("packed_comment", {0, 0, 0, 0, {}, {w.bytes()}});
  }

  // Encrypted entries, stored and packed; the answers type the password.
  for (int right = 0; right < 2; right++) {
    ArchiveWriter w;
    w.AddPrefix(ModulePrefix());
    w.BeginArchive();
    w.AddStored(Named("plain.txt"), Text(100, 4));
    w.AddStored(Named("secret.txt"), Text(1000, 5), "secret");
    AddPackedEntry(w, "secret.bin", Text(20000, 6), "secret");
    std::vector<uint8_t> answers = {kelfuzz::kPressExtract};
    kelfuzz::AddPassword(answers, right ? "secret" : "wrong");
    SaveSfx(right ? "encrypted" : "encrypted_wrong", {0, 0, 0, 0, answers, {w.bytes()}});
  }

  // A solid archive: every entry continues the decoder's state.
  {
    ArchiveWriter w;
    w.AddPrefix(ModulePrefix());
    w.BeginArchive({true});
    EncoderOptions o;
    ByteVector current;
    Encoder20 enc(o, [&](const uint8_t* d, size_t n) { current.insert(current.end(), d, d + n); });
    for (int i = 0; i < 3; i++) {
      ByteVector data = i == 1 ? Audio(6000) : Text(size_t(4000 + 3000 * i), uint32_t(10 + i));
      current.clear();
      enc.BeginEntry(i > 0);
      enc.Write(data.data(), data.size());
      enc.EndEntry();
      FileEntry e = Named("solid" + std::to_string(i) + ".txt", '3');
      if (i > 0) e.flags = FILE_SOLID;
      w.AddPacked(e, current, uint32_t(data.size()), Crc32Of(data));
    }
    SaveSfx("solid", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {w.bytes()}});
    SaveSfx("solid_declined", {kelfuzz::kUserFiles, 0, 0, 0, Answers({kelfuzz::kPressExtract, 1, 1}), {w.bytes()}});
  }

  // Audio mode.
  {
    ArchiveWriter w;
    w.BeginArchive();
    AddPackedEntry(w, "sound.raw", Audio(30000), "", 0, 1);
    SaveSfx("audio", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {w.bytes()}});
  }

  // Volumes: a stored entry split over setup.exe, setup.k00 and setup.k01,
  // and a packed entry split between the last two.
  {
    ByteVector big = Text(3000, 20);
    ByteVector packedData = Text(9000, 21);
    ByteVector packed = Pack(packedData);
    auto part = [](const ByteVector& d, size_t from, size_t to) { return ByteVector(d.begin() + from, d.begin() + to); };
    auto splitEntry = [&](const std::string& name, const ByteVector& packedBytes, uint32_t unpacked, uint32_t crc,
                          uint8_t method, uint16_t flags, const ByteVector& piece) {
      FileEntry e = Named(name, method);
      e.flags = flags;
      e.unpackedSize = unpacked;
      // A part that continues carries the CRC of its own packed bytes.
      e.dataCrc = (flags & FILE_TO_NEXT) ? Crc32Of(piece) : crc;
      (void)packedBytes;
      return std::make_pair(e, piece);
    };
    std::vector<ByteVector> volumes;
    {
      ArchiveWriter w;
      w.AddPrefix(ModulePrefix());
      w.BeginArchive();
      w.AddStored(Named("first.txt"), Text(200, 22));
      auto [e, d] = splitEntry("big.txt", big, uint32_t(big.size()), Crc32Of(big), '0', FILE_TO_NEXT, part(big, 0, 1000));
      w.AddFileBlock(e, d);
      volumes.push_back(w.bytes());
    }
    {
      ArchiveWriter w;
      w.BeginArchive();
      auto [e, d] = splitEntry("big.txt", big, uint32_t(big.size()), Crc32Of(big), '0', FILE_FROM_PREVIOUS | FILE_TO_NEXT,
                               part(big, 1000, 2000));
      w.AddFileBlock(e, d);
      volumes.push_back(w.bytes());
    }
    {
      ArchiveWriter w;
      w.BeginArchive();
      auto [e, d] = splitEntry("big.txt", big, uint32_t(big.size()), Crc32Of(big), '0', FILE_FROM_PREVIOUS,
                               part(big, 2000, 3000));
      w.AddFileBlock(e, d);
      size_t half = packed.size() / 2;
      auto [p, q] = splitEntry("packed.txt", packed, uint32_t(packedData.size()), Crc32Of(packedData), '3', FILE_TO_NEXT,
                               part(packed, 0, half));
      w.AddFileBlock(p, q);
      volumes.push_back(w.bytes());
    }
    {
      ArchiveWriter w;
      w.BeginArchive();
      size_t half = packed.size() / 2;
      auto [p, q] = splitEntry("packed.txt", packed, uint32_t(packedData.size()), Crc32Of(packedData), '3',
                               FILE_FROM_PREVIOUS, part(packed, half, packed.size()));
      w.AddFileBlock(p, q);
      w.AddStored(Named("last.txt"), Text(100, 23));
      volumes.push_back(w.bytes());
    }
    SaveSfx("volumes", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), volumes});
    // The same with the last volume missing on a removable drive: the disk
    // prompt, OK once, then Cancel.
    std::vector<ByteVector> missing(volumes.begin(), volumes.end() - 1);
    SaveSfx("volumes_disk_prompt", {kelfuzz::kRemovable, 0, 0, 0, Answers({kelfuzz::kPressExtract, 0, 1}), missing});
    SaveSfx("volumes_missing", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), missing});
    SaveSfx("volumes_truncated", {0, 6, 20, 0, Answers({kelfuzz::kPressExtract}), volumes});
  }

  // Sealed, as kelpak writes every archive: one volume, and an entry split
  // over two volumes whose seals share the archive's id.
  {
    SaveSfx("sealed", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {BasicArchive(true, "Title=Sealed\r\n", true)}});
    const ByteVector big = Text(3000, 24);
    const ByteVector head(big.begin(), big.begin() + 1200), tail(big.begin() + 1200, big.end());
    MainOptions mo;
    mo.sealed = true;
    ArchiveWriter v0, v1;
    v0.AddPrefix(ModulePrefix());
    v0.BeginArchive(mo);
    v0.AddStored(Named("first.txt"), Text(200, 25));
    FileEntry e = Named("big.txt");
    e.flags = FILE_TO_NEXT;
    e.unpackedSize = uint32_t(big.size());
    e.dataCrc = Crc32Of(head);
    v0.AddFileBlock(e, head);
    v1.BeginArchive(mo);
    e.flags = FILE_FROM_PREVIOUS;
    e.dataCrc = Crc32Of(big);
    v1.AddFileBlock(e, tail);
    ArchiveWriter::SealVolumes({&v0, &v1});
    SaveSfx("volumes_sealed", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {v0.bytes(), v1.bytes()}});
  }

  // Names that must not leave the destination, and odd blocks.
  {
    ArchiveWriter w;
    w.AddPrefix(ModulePrefix());
    w.BeginArchive();
    for (const char* name : {"..\\..\\evil1.txt", "a\\..\\..\\evil2.txt", "\\evil3.txt", "C:evil4.txt",
                             "C:\\evil5.txt", "\\\\server\\share\\evil6.txt", "ctl\x01\x1f.txt", "NUL", "x/../../evil7"})
      w.AddStored(Named(name), Text(10, 30));
    w.AddStored(Named(std::string(259, 'n')), Text(10, 31));
    w.AddStored(Named(std::string(300, 'm')), Text(10, 32));
    w.AddDirectory(Named("..\\..\\evildir"));
    w.AddSubBlock(Noise(40, 33));
    w.AddBlock(0x7A, 0, {1, 2, 3, 4}, Noise(20, 34));
    FileEntry label = Named("LABEL");
    label.attributes = 0x08;
    w.AddStored(label, {});
    FileEntry old = Named("old.bin", '3');
    old.unpackVersion = 15;
    w.AddPacked(old, Pack(Text(100, 35)), 100, Crc32Of(Text(100, 35)));
    SaveSfx("hostile_names", {0, 0, 0, 0, Answers({kelfuzz::kPressExtract}), {w.bytes()}});
  }

  // Faults: a full disk, no memory for the window, a failing close, a read
  // that fails, Cancel in the middle of the data.
  ByteVector basic = BasicArchive(true, script);
  SaveSfx("fault_disk_full", {0, 1, 100, 0, Answers({kelfuzz::kPressExtract}), {basic}});
  SaveSfx("fault_alloc", {0, 2, 3, 0, Answers({kelfuzz::kPressExtract}), {basic}});
  SaveSfx("fault_close", {0, 3, 2, 0, Answers({kelfuzz::kPressExtract}), {basic}});
  SaveSfx("fault_read", {0, 4, 9, 0, Answers({kelfuzz::kPressExtract}), {basic}});
  SaveSfx("cancel_in_data", {0, 0, 0, 4, Answers({kelfuzz::kPressExtract}), {basic}});
}

void DecoderSeeds() {
  auto entry = [](const ByteVector& packed, uint32_t size) {
    ByteVector out = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(packed.size()),
                      uint8_t(packed.size() >> 8)};
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
  };
  auto one = [&](const ByteVector& data, int audio) {
    ByteVector out = {0};
    ByteVector e = entry(Pack(data, audio), uint32_t(data.size()));
    out.insert(out.end(), e.begin(), e.end());
    return out;
  };
  Save("decoder", "text", one(Text(20000, 40), 0));
  Save("decoder", "noise", one(Noise(5000, 41), 0));
  Save("decoder", "audio", one(Audio(20000), 1));
  Save("decoder", "runs", one(ByteVector(60000, 'z'), 0));
  // A solid chain of four entries, the third in audio mode.
  ByteVector chain = {uint8_t(3 | 4 | 8 | 16)};
  EncoderOptions o;
  ByteVector current;
  Encoder20 enc(o, [&](const uint8_t* d, size_t n) { current.insert(current.end(), d, d + n); });
  for (int i = 0; i < 4; i++) {
    ByteVector data = i == 2 ? Audio(8000) : Text(size_t(3000 + 2000 * i), uint32_t(50 + i));
    current.clear();
    enc.BeginEntry(i > 0);
    enc.Write(data.data(), data.size());
    enc.EndEntry();
    ByteVector e = entry(current, uint32_t(data.size()));
    chain.insert(chain.end(), e.begin(), e.end());
  }
  Save("decoder", "solid_chain", chain);
}

// Up to size bytes of a file from offset at (or from its middle when at is
// past its end); empty when the file is not on this machine.
ByteVector Slice(const char* path, size_t at, size_t size) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  f.seekg(0, std::ios::end);
  const size_t length = size_t(f.tellg());
  if (length == 0) return {};
  if (at >= length) at = length / 2;
  f.seekg(std::streamoff(at));
  ByteVector out(std::min(size, length - at));
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  return f ? out : ByteVector{};
}

void Put16(ByteVector& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(ByteVector& b, uint32_t v) { Put16(b, v), Put16(b, v >> 16); }

// 16-bit stereo sound with its header, as a recording would be.
ByteVector Wave(size_t frames) {
  ByteVector b = {'R', 'I', 'F', 'F'};
  Put32(b, uint32_t(36 + frames * 4));
  for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
  Put32(b, 16), Put16(b, 1), Put16(b, 2), Put32(b, 44100), Put32(b, 44100 * 4), Put16(b, 4), Put16(b, 16);
  for (char c : std::string("data")) b.push_back(uint8_t(c));
  Put32(b, uint32_t(frames * 4));
  uint32_t x = 99;
  for (size_t i = 0; i < frames; ++i) {
    x = x * 1664525 + 1013904223;
    int noise = int(x >> 27) - 16;
    int left = int(8000 * ((i / 40) % 2 ? 1 : -1)) / 3 + int(i % 40) * 150 + noise;
    int right = left / 2 - noise;
    Put16(b, uint32_t(left)), Put16(b, uint32_t(right));
  }
  return b;
}

// A 24-bit picture with its header: smooth gradients with a little noise.
ByteVector Picture(int width, int height) {
  ByteVector b = {'B', 'M'};
  const uint32_t row = uint32_t(width * 3 + 3) & ~3u;
  Put32(b, 54 + row * uint32_t(height)), Put32(b, 0), Put32(b, 54);
  Put32(b, 40), Put32(b, uint32_t(width)), Put32(b, uint32_t(height)), Put16(b, 1), Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  uint32_t x = 5;
  for (int y = 0; y < height; ++y) {
    for (int px = 0; px < width; ++px) {
      x = x * 1103515245 + 12345;
      int n = int(x >> 29);
      b.push_back(uint8_t(px * 2 + n)), b.push_back(uint8_t(y * 3 + n)), b.push_back(uint8_t(px + y + n));
    }
    while ((b.size() - 54) % row) b.push_back(0);
  }
  return b;
}

void EncoderSeeds() {
  // Slices of real files of every kind: text, source, XML, executables
  // (ELF and PE), and made-up sound and pictures with real headers.
  struct Source {
    const char* name;
    const char* path;
    size_t at;
  };
  const Source sources[] = {
      {"text_license", "/usr/share/common-licenses/GPL-3", 3000},
      {"source_header", "/usr/include/stdio.h", 2000},
      {"xml_mime", "/usr/share/mime/packages/freedesktop.org.xml", 100000},
      {"elf_self", "/proc/self/exe", 4096},
      {"elf_shell", "/bin/bash", 300000},
      {"pe_wine32", "/usr/lib/i386-linux-gnu/wine/i386-windows/shell32.dll", 200000},
      {"pe_wine64", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll", 100000},
      {"pe_mingw", "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll", 150000},
  };
  auto one = [](uint8_t flags, const ByteVector& data) {
    ByteVector out(data.size() + 1);
    out[0] = flags;
    std::copy(data.begin(), data.end(), out.begin() + 1);
    return out;
  };
  std::vector<ByteVector> kinds;
  for (const Source& s : sources) {
    ByteVector data = Slice(s.path, s.at, 12000);
    if (data.empty()) continue;
    Save("encoder", s.name, one(0, data));
    kinds.push_back(data);
  }
  Save("encoder", "wave", one(0, Wave(3000)));
  Save("encoder", "wave_audio_on", one(2 << 5, Wave(2000)));
  Save("encoder", "picture", one(0, Picture(60, 40)));
  Save("encoder", "runs_aligned", one(0x80, ByteVector(9000, 'r')));
  Save("encoder", "noise", one(1 << 5, Noise(6000, 60)));
  // Chains of four solid entries of different kinds; entries end inside a
  // record of the data before the next begins.
  kinds.push_back(Wave(1500));
  kinds.push_back(Picture(30, 30));
  for (size_t first = 0; first < kinds.size(); first += 3) {
    ByteVector chain(1, uint8_t(3 | 4 | 8 | 16));
    for (size_t i = 0; i < 4; ++i) {
      const ByteVector& k = kinds[(first + i) % kinds.size()];
      const size_t from = i * 7 % 13, to = std::min<size_t>(k.size(), 5000 + i * 333);
      if (i < 3) Put16(chain, uint32_t(to - from));
      for (size_t j = from; j < to; ++j) chain.push_back(k[j]);
    }
    Save("encoder", "chain_" + std::to_string(first / 3), chain);
  }
  // Text that ends in a byte the next entry has again a few bytes in,
  // before a zero.
  ByteVector pair(1, uint8_t(1 | 4));
  ByteVector a = Text(3000, 61);
  a.push_back(0xF3);
  Put16(pair, uint32_t(a.size()));
  pair.insert(pair.end(), a.begin(), a.end());
  ByteVector b = {'x', 0xF3, 0};
  ByteVector t = Text(3000, 62);
  b.insert(b.end(), t.begin(), t.end());
  pair.insert(pair.end(), b.begin(), b.end());
  Save("encoder", "solid_pair", pair);
}

void ScriptSeeds() {
  auto script = [](const std::string& text, std::initializer_list<uint8_t> answers = {1, 0, 0, 0}) {
    ByteVector out(answers);
    out.insert(out.end(), text.begin(), text.end());
    return out;
  };
  Save("script", "all", script("Text=Hello %% there\r\nTitle=My setup\r\nPath=MyApp\r\nOverwrite=1\r\nSetup=setup.exe\r\n"));
  Save("script", "silent", script("silent\nPath=.\\here\n"));
  Save("script", "tempmode", script("TempMode=Go?\n\rSetup=x.exe\n", {1, 0, 0, 0}));
  Save("script", "tempmode_no", script("TempMode=Go?\n", {1, 1, 0, 0}));
  Save("script", "paths", script("Path=\\abs\r\nPath=D:rel\r\nPath=\r\nPath=.\\\r\nText=a=b\r\nSilent=0\r\n"));
  Save("script", "long", script("Text=" + std::string(5000, 'L') + "\r\nPath=" + std::string(300, 'p') + "\r\n"));
}

// A PE32 image of headers, a resource section (RVA 0x1000, file offset
// 0x200) holding an empty root table, and the relocations after it; its
// resources are then written by the archiver's own writer.
ByteVector SmallProgram(const std::vector<kelpak::Resource>& resources) {
  ByteVector image(0x600, 0);
  auto put16 = [&](size_t at, uint32_t v) { image[at] = uint8_t(v), image[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
  image[0] = 'M', image[1] = 'Z';
  put32(0x3C, 0x40);
  put32(0x40, 0x00004550);
  put16(0x44, 0x14C);
  put16(0x46, 2);
  put16(0x54, 0xE0);
  const size_t opt = 0x58;
  put16(opt, 0x10B);
  put32(opt + 32, 0x1000);
  put32(opt + 36, 0x200);
  put32(opt + 56, 0x3000);
  put32(opt + 60, 0x200);
  put32(opt + 92, 16);
  put32(opt + 96 + 2 * 8, 0x1000);
  put32(opt + 96 + 2 * 8 + 4, 16);
  put32(opt + 96 + 5 * 8, 0x2000);
  put32(opt + 96 + 5 * 8 + 4, 8);
  const char* names[] = {".rsrc", ".reloc"};
  for (uint32_t i = 0; i < 2; ++i) {
    size_t section = opt + 0xE0 + 40 * i;
    memcpy(&image[section], names[i], strlen(names[i]));
    put32(section + 8, i ? 8 : 16);
    put32(section + 12, 0x1000 * (i + 1));
    put32(section + 16, 0x200);
    put32(section + 20, 0x200 * (i + 1));
    put32(section + 36, 0x40000040);
  }
  put32(0x400, 0x1000);  // one relocation block, empty
  put32(0x404, 8);
  std::string error;
  if (!kelpak::WriteResources(image, resources, &error)) {
    fprintf(stderr, "kel_fuzz_seeds: %s\n", error.c_str());
    exit(1);
  }
  return image;
}

// An icon file of the given images' sizes (the first a PNG), laid out one
// after the other unless at says otherwise.
ByteVector IconFile(const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& at = {}) {
  ByteVector file = {0, 0, 1, 0, uint8_t(sizes.size()), 0};
  uint32_t next = uint32_t(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    ByteVector entry = {uint8_t(16 << i), uint8_t(16 << i), 0, 0};
    Put16(entry, 1);
    Put16(entry, 32);
    Put32(entry, sizes[i]);
    Put32(entry, i < at.size() ? at[i] : next);
    file.insert(file.end(), entry.begin(), entry.end());
    next += sizes[i];
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    ByteVector image = Noise(sizes[i], uint32_t(i + 5));
    if (i == 0 && image.size() >= 8) memcpy(image.data(), "\x89PNG\r\n\x1a\n", 8);
    if (i > 0 && image.size() >= 4) image[0] = 40, image[1] = image[2] = image[3] = 0;
    file.insert(file.end(), image.begin(), image.end());
  }
  return file;
}

void PeSeeds() {
  auto save = [](const std::string& name, uint8_t kind, const ByteVector& bytes) {
    ByteVector input(1, kind);
    input.insert(input.end(), bytes.begin(), bytes.end());
    Save("pe", name, input);
  };
  ByteVector ico = IconFile({300, 200, 120});
  save("icon", 1, ico);
  save("icon_overlap", 1, IconFile({64, 64}, {38, 70}));
  save("icon_empty_image", 1, IconFile({64, 0}));

  std::vector<kelpak::IconImage> images;
  std::string error;
  if (!kelpak::ParseIcoFile(ico, &images, &error)) {
    fprintf(stderr, "kel_fuzz_seeds: %s\n", error.c_str());
    exit(1);
  }
  std::vector<kelpak::Resource> resources;
  kelpak::ReplaceIcons(resources, images);
  kelpak::Resource version;
  version.type = {kelpak::kResourceVersion, {}};
  version.name = {1, {}};
  version.language = 0x409;
  version.data = kelpak::BuildVersionResource({"Product", "1.2", "1.2.3.4", "Company", "Setup", "(c)", "setup.exe"});
  resources.push_back(version);
  kelpak::Resource manifest;
  manifest.type = {kelpak::kResourceManifest, {}};
  manifest.name = {1, {}};
  const std::string text = "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>";
  manifest.data.assign(text.begin(), text.end());
  resources.push_back(manifest);
  kelpak::Resource named;
  named.type = {0, u"KELDATA"};
  named.name = {0, u"FIRST"};
  named.data = Text(50, 9);
  resources.push_back(named);
  ByteVector program = SmallProgram(resources);
  save("program", 0, program);

  // Signed: data appended, padded to 8 bytes, and a certificate table the
  // headers name; and entries the rule does not take.
  kelpak::PeHeaders h;
  if (!kelpak::ReadPeHeaders(program.data(), program.size(), &h)) exit(1);
  auto withEntry = [&](uint32_t offset, uint32_t size, size_t appended) {
    ByteVector file = program;
    ByteVector data = Text(appended, 3);
    file.insert(file.end(), data.begin(), data.end());
    while (file.size() % 8) file.push_back(0);
    ByteVector table;
    Put32(table, 16);
    Put16(table, 0x200);
    Put16(table, 2);
    ByteVector blob = Noise(8, 4);
    table.insert(table.end(), blob.begin(), blob.end());
    if (offset == 0) offset = uint32_t(file.size());
    file.insert(file.end(), table.begin(), table.end());
    size_t entry = h.directoryOffset + kelpak::kDirectoryCertificates * 8;
    for (int k = 0; k < 4; ++k) file[entry + k] = uint8_t(offset >> (8 * k));
    for (int k = 0; k < 4; ++k) file[entry + 4 + k] = uint8_t(size >> (8 * k));
    return file;
  };
  save("signed", 0, withEntry(0, 16, 301));
  save("certificate_past_end", 0, withEntry(uint32_t(program.size() + 8), 4096, 301));
  save("certificate_unaligned", 0, withEntry(uint32_t(program.size() + 3), 16, 301));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kel_fuzz_seeds OUT\n");
    return 2;
  }
  Out = argv[1];
  BuildCRCTable();
  SfxSeeds();
  DecoderSeeds();
  ScriptSeeds();
  EncoderSeeds();
  PeSeeds();
  return 0;
}
