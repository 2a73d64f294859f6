#include "text/ocr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/lines.h"

namespace qc {
namespace {

// One answer as the service writes it: zero coordinates left out, symbols without "property",
// languages beside the breaks, single-precision confidences widened to double, and a second
// response that must not be read.
constexpr const char* kDocument = R"({
  "responses": [
    {
      "fullTextAnnotation": {
        "pages": [
          {
            "property": {"detectedLanguages": [{"languageCode": "ko", "confidence": 0.98}]},
            "width": 2560,
            "height": 1400,
            "blocks": [
              {
                "boundingBox": {"vertices": [{"y": 20}, {"x": 400, "y": 20}, {"x": 400, "y": 60}, {"y": 60}]},
                "paragraphs": [
                  {
                    "boundingBox": {"vertices": [{"y": 20}, {"x": 400, "y": 20}, {"x": 400, "y": 60}, {"y": 60}]},
                    "words": [
                      {
                        "property": {"detectedLanguages": [{"languageCode": "ko"}]},
                        "boundingBox": {"vertices": [{"y": 20}, {"x": 30, "y": 20}, {"x": 30, "y": 28}, {"y": 28}]},
                        "symbols": [
                          {"text": "파", "confidence": 0.99},
                          {"property": {"detectedLanguages": [{"languageCode": "ko"}],
                                        "detectedBreak": {"type": "SPACE"}},
                           "text": "티", "confidence": 0.99}
                        ],
                        "confidence": 0.9900000095367432
                      },
                      {
                        "boundingBox": {"vertices": [{"x": 40, "y": 21}, {"x": 70, "y": 21}, {"x": 70, "y": 29}, {"x": 40, "y": 29}]},
                        "symbols": [
                          {"text": "모"},
                          {"property": {"detectedBreak": {"type": "EOL_SURE_SPACE"}}, "text": "집"}
                        ],
                        "confidence": 0.8799999952316284
                      },
                      {
                        "boundingBox": {"vertices": [{"x": 12, "y": 50}, {"x": 22, "y": 50}, {"x": 22, "y": 60}, {"x": 12, "y": 60}]},
                        "symbols": [
                          {"text": "M"},
                          {"property": {"detectedBreak": {"type": "HYPHEN", "isPrefix": false}}, "text": "+"}
                        ]
                      },
                      {
                        "boundingBox": {"vertices": [{"x": 24, "y": 51}, {"x": 40, "y": 51}, {"x": 40, "y": 59}, {"x": 24, "y": 59}]},
                        "symbols": [
                          {"property": {"detectedBreak": {"type": "SPACE"}}, "text": "1"},
                          {"property": {"detectedLanguages": [{"languageCode": "en"}],
                                        "detectedBreak": {"type": "LINE_BREAK"}},
                           "text": "2"}
                        ],
                        "confidence": 0.5
                      },
                      {
                        "boundingBox": {"vertices": []},
                        "symbols": [{"text": "x"}],
                        "confidence": 0.1
                      }
                    ],
                    "confidence": 0.9
                  }
                ],
                "blockType": "TEXT",
                "confidence": 0.9
              }
            ]
          }
        ],
        "text": "파티 모집\nM+12\n"
      }
    },
    {
      "error": {"code": 3, "message": "second response"},
      "fullTextAnnotation": {"pages": [{"blocks": [{"paragraphs": [{"words": [
        {"boundingBox": {"vertices": [{"x": 1, "y": 1}]}, "symbols": [{"text": "무시"}]}
      ]}]}]}]}
    }
  ]
})";

TEST(ParseVision, ReadsTheServicesDocument) {
  auto got = parseVision(kDocument);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->raw, kDocument);
  ASSERT_EQ(got->pages.size(), 1u);

  std::vector<Word> want = {
      {"파티", true, 15, 24, 8, 0.9900000095367432},
      {"모집", true, 55, 25, 8, 0.8799999952316284},
      {"M+", false, 17, 55, 10, std::nullopt},  // a hyphen break is not a space
      {"12", true, 32, 55, 8, 0.5},             // the inner symbol's space does not count
  };
  EXPECT_EQ(WordsOf(got->pages), want);

  assembled a = assemble(WordsOf(got->pages));
  EXPECT_EQ(a.lines, (std::vector<std::string>{"파티 모집", "M+12"}));
  EXPECT_EQ(a.conf, 0.79);  // (0.99 + 0.88 + 0.5) / 3; "M+" has none
  EXPECT_EQ(joined(a), "파티 모집 M+12");
}

TEST(ParseVision, MemberNamesIgnoreLetterCase) {
  auto got = parseVision(R"({"RESPONSES":[{"FullTextAnnotation":{"Pages":[{"BLOCKS":[{"Paragraphs":[{"Words":[
      {"Symbols":[{"TEXT":"탱","Property":{"DetectedBreak":{"TYPE":"SURE_SPACE"}}}],
       "CONFIDENCE":0.5,"BoundingBox":{"VERTICES":[{"X":2,"Y":4},{"x":6,"y":10}]}}]}]}]}]}}]})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(WordsOf(got->pages), (std::vector<Word>{{"탱", true, 4, 7, 6, 0.5}}));
}

// Wraps word objects into a whole document.
std::string withWords(const std::string& words) {
  return R"({"responses":[{"fullTextAnnotation":{"pages":[{"blocks":[{"paragraphs":[{"words":[)" + words +
         "]}]}]}]}}]}";
}

TEST(WordsOf, KeepsOnlyWordsWithTextAndVertices) {
  struct Case {
    const char* name;
    std::string words;
    std::vector<Word> want;
  } cases[] = {
      {"no symbols", R"({"boundingBox":{"vertices":[{"x":1}]}})", {}},
      {"symbols with empty or null text",
       R"({"symbols":[{"text":""},{"text":null}],"boundingBox":{"vertices":[{"x":1}]}})",
       {}},
      {"no box", R"({"symbols":[{"text":"a"}]})", {}},
      {"box without vertices", R"({"symbols":[{"text":"a"}],"boundingBox":{}})", {}},
      {"null box", R"({"symbols":[{"text":"a"}],"boundingBox":null})", {}},
      {"vertex without coordinates is the origin",
       R"({"symbols":[{"text":"a"}],"boundingBox":{"vertices":[{},{"x":8,"y":6}]}})",
       {{"a", false, 4, 3, 6, std::nullopt}}},
      {"left vertices without x",
       R"({"symbols":[{"text":"a"}],"boundingBox":{"vertices":[{"y":20},{"x":30,"y":20},{"x":30,"y":28},{"y":28}]}})",
       {{"a", false, 15, 24, 8, std::nullopt}}},
      {"one vertex",
       R"({"symbols":[{"text":"a"}],"boundingBox":{"vertices":[{"x":5,"y":7}]}})",
       {{"a", false, 5, 7, 0, std::nullopt}}},
      {"break on the last symbol of an empty text still decides",
       R"({"symbols":[{"text":"a","property":{"detectedBreak":{"type":"SPACE"}}},{"text":""}],"boundingBox":{"vertices":[{"x":1}]}})",
       {{"a", false, 1, 0, 0, std::nullopt}}},
      {"unknown break type",
       R"({"symbols":[{"text":"a","property":{"detectedBreak":{"type":"UNKNOWN"}}}],"boundingBox":{"vertices":[{"x":1}]}})",
       {{"a", false, 1, 0, 0, std::nullopt}}},
      {"later duplicate member wins",
       R"({"symbols":[{"text":"a"}],"symbols":[{"text":"b"}],"boundingBox":{"vertices":[{"x":1}]}})",
       {{"b", false, 1, 0, 0, std::nullopt}}},
  };
  for (const auto& c : cases) {
    auto got = parseVision(withWords(c.words));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(WordsOf(got->pages), c.want) << c.name;
  }
  for (const char* type : {"SPACE", "SURE_SPACE", "EOL_SURE_SPACE", "LINE_BREAK"}) {
    auto got = parseVision(
        withWords(std::string(R"({"symbols":[{"text":"a","property":{"detectedBreak":{"type":")") + type +
                  R"("}}}],"boundingBox":{"vertices":[{"x":1}]}})"));
    ASSERT_TRUE(got);
    EXPECT_TRUE(WordsOf(got->pages).at(0).SpaceAfter) << type;
  }
}

TEST(ParseVision, DocumentsWithoutText) {
  struct Case {
    const char* name;
    const char* doc;
  } cases[] = {
      {"empty object", "{}"},
      {"no responses", R"({"responses":[]})"},
      {"null responses", R"({"responses":null})"},
      {"null first response", R"({"responses":[null]})"},
      {"no annotation", R"({"responses":[{}]})"},
      {"null annotation", R"({"responses":[{"fullTextAnnotation":null}]})"},
      {"null error", R"({"responses":[{"error":null}]})"},
      {"error only in the second response", R"({"responses":[{},{"error":{"message":"x"}}]})"},
      {"later responses are not read", R"({"responses":[{},{"fullTextAnnotation":7},"x",[[]]]})"},
      {"unknown members of any shape", R"({"x":[{"y":[1,2,{"z":null}]}],"responses":[{"q":true}],"n":1e5})"},
  };
  for (const auto& c : cases) {
    auto got = parseVision(c.doc);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_TRUE(got->pages.empty()) << c.name;
    EXPECT_EQ(got->raw, c.doc) << c.name;
  }
}

TEST(ParseVision, ServiceErrorInTheFirstResponse) {
  auto withText = parseVision(R"({"responses":[{"error":{"code":8,"message":"Quota exceeded."},)"
                              R"("fullTextAnnotation":{"pages":[{"blocks":[]}]}}]})");
  ASSERT_FALSE(withText);
  EXPECT_EQ(withText.error().message(), "OCR: Quota exceeded.");
  EXPECT_EQ(withText.error().cause(), nullptr);

  auto noMessage = parseVision(R"({"responses":[{"error":{}}]})");
  ASSERT_FALSE(noMessage);
  EXPECT_EQ(noMessage.error().message(), "OCR: ");
}

TEST(ParseVision, UnreadableDocumentsKeepTheParsersMessage) {
  const std::string kPrefix = "OCR 결과 형식 오류: ";
  struct Case {
    const char* name;
    std::string doc;
    std::string why;  // the cause's text; empty: the parser's own words, only checked to be there
  } cases[] = {
      {"empty input", "", ""},
      {"truncated", R"({"responses":[)", ""},
      {"trailing bytes", "{} {}", ""},
      {"invalid UTF-8 in a symbol's text", withWords("{\"symbols\":[{\"text\":\"\xff\"}]}"),
       "JSON: invalid UTF-8 in a string at byte 102"},
      {"a lone surrogate in a symbol's text", withWords(R"({"symbols":[{"text":"\udc00"}]})"),
       "JSON: lone surrogate in a string at byte 102"},
      {"a confidence out of range", withWords(R"({"confidence":1e400})"),
       "\"confidence\" of a word must be a finite number, not 1e400"},
      {"top level is an array", "[]", "the document must be an object, not an array"},
      {"top level is null", "null", "the document must be an object, not null"},
      {"responses is an object", R"({"responses":{}})", "\"responses\" must be an array, not an object"},
      {"first response is a string", R"({"responses":["x"]})", "a response must be an object, not a string"},
      {"pages is a number", R"({"responses":[{"fullTextAnnotation":{"pages":1}}]})",
       "\"pages\" must be an array, not a number"},
      {"confidence is a string", withWords(R"({"confidence":"0.9"})"),
       "\"confidence\" of a word must be a number, not a string"},
      {"x is a boolean", withWords(R"({"boundingBox":{"vertices":[{"x":true}]}})"),
       "\"x\" of a vertex must be a number, not a boolean"},
      {"symbol text is a number", withWords(R"({"symbols":[{"text":5}]})"),
       "\"text\" of a symbol must be a string, not a number"},
      {"break type is an array", withWords(R"({"symbols":[{"property":{"detectedBreak":{"type":[]}}}]})"),
       "\"type\" of a break must be a string, not an array"},
      {"error message is an object", R"({"responses":[{"error":{"message":{}}}]})",
       "\"message\" of an error must be a string, not an object"},
  };
  for (const auto& c : cases) {
    auto got = parseVision(c.doc);
    ASSERT_FALSE(got) << c.name;
    const Error& err = got.error();
    ASSERT_NE(err.cause(), nullptr) << c.name;
    EXPECT_EQ(err.message(), kPrefix + err.cause()->message()) << c.name;
    if (c.why.empty()) {
      EXPECT_FALSE(err.cause()->message().empty()) << c.name;
    } else {
      EXPECT_EQ(err.cause()->message(), c.why) << c.name;
    }
  }
}

TEST(ParseVision, IgnoredMembersMustBeJSONButAreNotDecoded) {
  // A number too large for a double is JSON: where no one reads it, it does no harm.
  const std::string doc =
      withWords(R"({"symbols":[{"text":"파","note":"\ud83d\ude00"}],"confidence":0.5,"score":1e400,)"
                R"("boundingBox":{"vertices":[{"x":1,"y":2,"z":-1e999}]}})");
  auto got = parseVision(doc);
  ASSERT_TRUE(got) << got.error().message();
  auto words = WordsOf(got->pages);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].Text, "파");
  EXPECT_EQ(words[0].Confidence, 0.5);
  EXPECT_EQ(got->raw, doc);

  // What is not JSON makes the whole answer "not JSON", wherever it stands.
  for (const std::string& ignored :
       {std::string(R"("note":"\ud800")"), std::string(R"("score":01)"), std::string("\"raw\":\"\xff\xfe\""),
        std::string(R"("later":[{"x":"\udc00"}])")}) {
    auto bad = parseVision(withWords(R"({"symbols":[{"text":"파"}],)" + ignored + "}"));
    ASSERT_FALSE(bad) << ignored;
    EXPECT_TRUE(bad.error().message().starts_with("OCR 결과 형식 오류: JSON: ")) << bad.error().message();
  }
}

TEST(ParseVision, HostileInputGivesAnErrorOrNothing) {
  // Every cut of a real document is an error, never a crash or an escaping exception.
  const std::string doc = kDocument;
  for (std::size_t n = 0; n < doc.size(); ++n) {
    auto got = parseVision(doc.substr(0, n));
    EXPECT_FALSE(got) << "cut at " << n;
  }

  // Deep nesting in an ignored member is read through; in a read member it is a shape error,
  // and left open it is a syntax error.
  const std::size_t depth = 200000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(parseVision(R"({"x":)" + deep + "}"));
  EXPECT_FALSE(parseVision(withWords(R"({"confidence":)" + deep + "}")));
  EXPECT_FALSE(parseVision(R"({"x":)" + std::string(depth, '[')));
  EXPECT_FALSE(parseVision(std::string(depth, '{')));
}

}  // namespace
}  // namespace qc
