// Request texts for the reader benchmarks, as the servers hand them over: from the "?" of the
// request target on, then " HTTP/1.1", the header lines and the blank line. Every parameter set
// is sent by each client that calls that server; every text is 150 to 900 bytes with 3 to 12
// parameters (readers_host_bench.cpp checks both).
//
// The texts keep to what all the implementations compared there read alike. Where the URL
// libraries read a query differently by design, the corpus has nothing of it:
//   - a name is everything before a parameter's last "=" here, before its first "=" in both
//     libraries: no value holds a raw "=" (it is sent as %3D);
//   - "%00" stays as it is here; both libraries decode it to a NUL, which ends the value;
//   - a "%" without two hex digits stays here and in uriparser; Boost.URL rejects the whole
//     query: every "%" here starts a valid escape, and no character lies outside the query
//     grammar (no raw quote, brace, bracket, backslash or non-ASCII byte);
//   - names are compared undecoded here, decoded ("+" and escapes) in both libraries: no name
//     holds a "+" or a "%".
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace tovarine::corpus {

// The header blocks of the clients, without the blank line that ends them.
inline constexpr const char *kBrowser =
    "Host: nvr.example.net:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:125.0) WebView/20100101 Browser/125.0\r\n"
    "Accept: image/avif,image/webp,*/*\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://nvr.example.net:8080/view/live.html\r\n"
    "Cookie: session=4f2a9c1e77d05b3a; layout=grid4\r\n";
// A browser behind a proxy that writes field names in lower case.
inline constexpr const char *kProxiedBrowser =
    "host: nvr.example.net\r\n"
    "user-agent: mozilla/5.0 (X11; Linux aarch64) WebView/124.0\r\n"
    "accept: */*\r\n"
    "via: 1.1 gateway.example.net\r\n"
    "x-forwarded-for: 198.51.100.7\r\n";
inline constexpr const char *kFetchTool =
    "Host: 192.0.2.10:8080\r\n"
    "User-Agent: fetch-tool/8.1.2\r\n"
    "Accept: */*\r\n"
    "Authorization: Basic b3BlcmF0b3I6c2VjcmV0\r\n"
    "Connection: keep-alive\r\n";
inline constexpr const char *kMediaPlayer =
    "Host: 192.0.2.10\r\n"
    "User-Agent: mediaplayer/3.0.20 streamlib/3.0.20\r\n"
    "Accept: */*\r\n"
    "Range: bytes=0-\r\n"
    "Connection: close\r\n"
    "X-Compat: Mozilla/5.0\r\n";  // not the agent: no Mozilla client
inline constexpr const char *kTranscoder =
    "User-Agent: transcoder/6.0\r\n"
    "Accept: */*\r\n"
    "Range: bytes=0-\r\n"
    "Connection: close\r\n"
    "Host: 192.0.2.10:8080\r\n"
    "X-Request-Id: 7f3e91c2\r\n";

// Every parameter set with every header block.
inline std::vector<std::string> Combine(std::initializer_list<const char *> parameter_sets,
                                        std::initializer_list<const char *> header_blocks) {
    std::vector<std::string> texts;
    for (const char *parameters : parameter_sets) {
        for (const char *headers : header_blocks) {
            texts.push_back(std::string(parameters) + " HTTP/1.1\r\n" + headers + "\r\n");
        }
    }
    return texts;
}

inline std::vector<std::string> LiveRequests() {
    return Combine(
        {"?server=1&device=2&framerate=25&timeout=30&features=7&sendtime=40&sendstate=1"
         "&cpid=1201&slide_show=0",
         "?server=3&device=0&framerate=12.5&timeout=60&cpid=88&_=1714550400123",
         "?device=4&server=2&framerate=2.5d1&timeout=%2B45&features=-1&sendtime=99999999999"
         "&sendstate=2&cpid=77&slide_show=1&user=ops+desk&token=a1b2c3%2Fd4%3D",
         "?&server=1&device=1&timeout=5000000&framerate=+7.5&sendstate=0",
         "?server=2&device=3&framerate=15&timeout=10&features=3&cpid=9&device=5",
         "?server=1&device=6&framerate=1.5E1&timeout=20&label=Gate%20North%2C+lane+2&nocache"
         "&slide_show=3"},
        {kBrowser, kProxiedBrowser, kFetchTool, kMediaPlayer, kTranscoder});
}

inline std::vector<std::string> StreamRequests() {
    return Combine(
        {"?server=1&segment=12&channel=R&sendstate=1&timeout=30&features=5&sendtime=200"
         "&cpid=4001",
         "?server=2&segment=0&channel=live&timeout=15&cpid=12",
         "?segment=%2D1&server=3&channel=r&sendstate=0&timeout=0&features=0&sendtime=-250"
         "&cpid=7&client=relay+west",
         "?server=4&segment=2147483648&channel=Record&timeout=2147483&sendtime=+15",
         "?&&server=1&segment=3&channel=R&segment=9&cpid=31"},
        {kFetchTool, kMediaPlayer, kTranscoder, kBrowser});
}

inline std::vector<std::string> CameraRequests() {
    return Combine(
        {"?model=ZX-200&camera=1&device=%2Fdev%2FttyS0&number=3&speed=40&command=pan_left"
         "&button=down",
         "?model=Dome+Pro+2&camera=2&command=zoom+in&speed=8&button=up",
         "?model=PT%2F8%20Series&camera=front+door&device=COM3&number=12&speed=100"
         "&command=preset&button=click&ts=1714550400",
         "?command=home&camera=4&model=generic",
         "?model=ZX-200&camera=3&device=rs485%3A2&number=1&speed=%2B20&command=tilt+up"
         "&button=down&command=ignored"},
        {kBrowser, kProxiedBrowser, kFetchTool});
}

inline std::vector<std::string> ClipRequests() {
    return Combine(
        {"?mediafile=archive%2F2024%2F05%2F01%2Fcam1_083000.avi&mediatype=video&startmsec=0"
         "&stopmsec=60000&framerate=25&width=640&height=480&quality=80&cpid=501&features=1"
         "&sendtime=33",
         "?mediatype=audio&mediafile=archive%2Fmic2%2F2024-05-01+08h30.wav&startmsec=1500"
         "&stopmsec=90000&doburst=1.5&looping=0&segment=4&channel=2&cpid=77&features=2"
         "&sendtime=20",
         "?mediafile=clips%2Fgate+north+%28wide%29.avi&mediatype=V&framerate=29.97&width=1280"
         "&height=720&quality=95&doburst=2.5D-1&looping=1",
         // A path longer than the record's 255 characters: the copy is cut.
         "?mediafile=exports%2Fsite-0042%2Fbuilding-b%2Ffloor-3%2Fcorridor-east%2Fcamera-17"
         "%2F2024%2F05%2F01%2Fmotion-events%2Fevent-000123%2Fsegment-0004%2Fcamera-17_"
         "2024-05-01T08-30-00_2024-05-01T08-45-00_motion_high-quality_original-stream_"
         "with-audio_exported-by-operator-console_retention-90-days.avi&mediatype=v"
         "&startmsec=0&stopmsec=900000",
         "?mediafile=x.avi&mediatype=text&width=320&height=240",
         "?mediafile=clip.avi&doburst=4d38&quality=-5&stopmsec=99999999999&mediatype=A"},
        {kMediaPlayer, kTranscoder, kFetchTool, kBrowser});
}

// Hostile texts for the scaling benchmarks, exactly `size` bytes of one shape:
//   params      "p0=v0&p1=v1&..." with every name the readers look up at the end
//   equals      "server" + "=" x N + "1", one parameter
//   ampersands  "&" x N, N + 1 empty slots
//   headers     "?server=1 HTTP/1.1\r\n", lines of words, the User-Agent line last
enum class Shape { kParams, kEquals, kAmpersands, kHeaders };

inline constexpr char kReaderNames[] =
    "&server=1&device=2&framerate=25&timeout=30&features=3&sendtime=4&sendstate=5&cpid=6"
    "&slide_show=7&segment=8&channel=R&model=m&camera=c&number=9&speed=10&command=go&button=b"
    "&mediafile=clip.avi&startmsec=0&stopmsec=100&looping=1&doburst=1.5&width=640&height=480"
    "&quality=90&mediatype=V";

// Exactly `size` bytes of the shape.
inline std::string Build(Shape shape, size_t size) {
    std::string text;
    text.reserve(size);
    switch (shape) {
        case Shape::kParams: {
            const std::string tail = kReaderNames;  // starts with "&": a cut pair stays apart
            for (size_t i = 0; text.size() < size - tail.size(); ++i) {
                text += 'p' + std::to_string(i) + "=v" + std::to_string(i) + '&';
            }
            text.resize(size - tail.size());
            text += tail;
            break;
        }
        case Shape::kEquals:
            text = "server" + std::string(size - 7, '=') + "1";
            break;
        case Shape::kAmpersands:
            text.assign(size, '&');
            break;
        case Shape::kHeaders: {
            const std::string line = "X-Pad: word word word word word word word word\r\n";
            const std::string last = "User-Agent: Mozilla/5.0\r\n";
            text = "?server=1 HTTP/1.1\r\n";
            while (text.size() + line.size() + last.size() <= size) text += line;
            text.append(size - last.size() - text.size(), ' ');
            text += last;
            break;
        }
    }
    return text;
}

}  // namespace tovarine::corpus
