#include "app/help.h"

#include <gtest/gtest.h>

namespace qc {
namespace {

TEST(Help, TextIsExact) {
  const char* want =
      "QuillmarenSnapshot Companion v0.11.4 [로컬 테스트]\n"
      "\n"
      "  (인자 없음)       Screenshots 폴더 감시 (Windows: 상태 창 + 트레이, 창을 닫아도 트레이에서 계속 / "
      "그 외: 트레이)\n"
      "  --scan            시작할 때 처음 실행 이전의 미처리 스샷까지 처리 (기본: 꺼져 있던 동안 찍힌 것만)\n"
      "  <file.png> ...    지정한 파일만 처리하고 종료 (로그: output/companion.log)\n"
      "  --upload          outbox 를 Quillmaren 로 보내고 종료\n"
      "\n"
      "업로드 인증: 첫 실행 때 서버에서 익명 기기 키를 받아 OS 키체인에 저장합니다 (로그인·계정 연결 없음)\n"
      "\n"
      "설정: 실행 파일 옆 .env (WOW_SCREENSHOTS_DIR, OUTPUT_DIR, SAVE_RAW, DELETE_SNAPSHOTS, "
      "QUILLMAREN_URL)\n"
      "결과: 실행 파일 옆 output/outbox/<스샷>.json + .png (웹 전송 대기열, 스키마 v1)\n"
      "\n"
      "그 밖의 옵션과 설정:\n"
      "  --background      로그인할 때 시작: 상태 창 없이 트레이로만 시작 (창은 트레이에서 엽니다)\n"
      "  NOTIFY=0          .env 나 환경 변수에 두면 바탕 화면 알림을 띄우지 않습니다\n"
      "\n"
      "설치한 경우 (실행 파일 폴더에 쓸 수 없을 때) .env 와 output 은 사용자 폴더에 둡니다:\n"
      "  Linux: $XDG_CONFIG_HOME/quillmaren-companion/.env (기본 ~/.config/quillmaren-companion/.env),\n"
      "         $XDG_DATA_HOME/quillmaren-companion/output (기본 "
      "~/.local/share/quillmaren-companion/output)\n"
      "  Windows: %LOCALAPPDATA%\\QuillmarenSnapshotCompanion\\.env, "
      "%LOCALAPPDATA%\\QuillmarenSnapshotCompanion\\output\n"
      "  실행 파일 옆 .env 가 있으면 그것을 먼저 읽습니다 (먼저 읽은 값이 이깁니다)\n"
      "\n"
      "Linux 에서도 데스크톱이 있으면 같은 상태 창을 띄웁니다 (트레이 아이콘을 보여 줄 곳이 없으면 창을 닫을 "
      "때 종료)";
  EXPECT_EQ(helpText(), want);
}

}  // namespace
}  // namespace qc
