#!/usr/bin/env bash
# The LeRobot plugin (integrations/lerobot) as a LeRobot user runs it: a Python 3.12 virtualenv
# with LeRobot (pinned, with its dataset extra), this package and the plugin; the plugin's unit
# tests; then, against two tavrin-sim (a hand-guided leader and a follower), lerobot-teleoperate
# for a few seconds, lerobot-record of one short episode (offline, no cameras) with a check of
# the dataset on disk, and lerobot-replay of that episode on the follower. Fails when a test is
# skipped or a phase fails; prints each phase's time.
#
# WHEEL=path/to/tavrin_usb-*-cp312-*.whl installs that wheel instead of building the repository.
# LEROBOT_VENV picks the virtualenv (default build/lerobot-venv, reused when it is there);
# LEROBOT_VERSION another LeRobot release than the one tested by default (0.6.1).
# PYTHON312 names a Python 3.12 interpreter; otherwise one is looked for in pyenv and on PATH,
# then installed with apt-get where the system has one.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/cpython.sh
venv=${LEROBOT_VENV:-$repo/build/lerobot-venv}
# The version the plugin is tested with; LEROBOT_VERSION tries another of those it allows.
lerobot_version=${LEROBOT_VERSION:-0.6.1}
lerobot_spec="lerobot[dataset]==$lerobot_version"
fps=30
episode_s=5
teleop_s=3

phase_start=$SECONDS
phase() {
  echo "test_lerobot: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

find_python312() {
  if [ -n "${PYTHON312:-}" ]; then
    echo "$PYTHON312"
    return
  fi
  cpython 3.12 && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  if apt-cache show python3.12-venv >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      python3.12 python3.12-venv python3.12-dev >/dev/null
    command -v python3.12
    return
  fi
  echo "test_lerobot: LeRobot needs Python 3.12, and none is here nor in apt; install one" \
    "(pyenv install 3.12) or name it with PYTHON312" >&2
  exit 1
}

# What building the extension needs when no wheel is given.
if [ -z "${WHEEL:-}" ]; then
  scripts/install.sh
fi
if [ ! -x "$venv/bin/python" ]; then
  "$(find_python312)" -m venv "$venv"
fi
python=$venv/bin/python
pip=("$python" -m pip install -q --disable-pip-version-check)
# pytest-timeout: the unit tests' per-test time-out.
if ! "$python" -c "import importlib.metadata as m, sys
m.version('pytest-timeout')
sys.exit(m.version('lerobot') != '$lerobot_version')" 2>/dev/null; then
  "${pip[@]}" "$lerobot_spec" pytest pytest-timeout
fi
phase "LeRobot $lerobot_version in $venv"

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ -n "${WHEEL:-}" ]; then
  "${pip[@]}" --force-reinstall --no-deps "$WHEEL"
else
  "${pip[@]}" --force-reinstall --no-deps "$repo"
fi
# With its dependencies (pip reinstalls a folder every time), so that a requirement of the
# plugin's that the installed LeRobot or tavrin-usb does not meet shows here.
"${pip[@]}" "$repo/integrations/lerobot"
phase "tavrin-usb${WHEEL:+ from $WHEEL} and the plugin"

# Nothing of the build tree: the installed module, simulator and plugin only.
unset PYTHONPATH TAVRIN_SIM
export PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv"
scratch=$(mktemp -d)
sims=()
cleanup() {
  local pid
  for pid in "${sims[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

log=$scratch/unit.log
(cd integrations/lerobot && "$python" -m pytest -rs -p no:cacheprovider tests) | tee "$log"
if grep -Eq '^=+ .*[0-9]+ skipped' "$log"; then
  echo "test_lerobot: unit tests were skipped; they must all run here" >&2
  exit 1
fi
phase "the plugin's unit tests"

# Offline, with everything LeRobot keeps (calibration, datasets) in the scratch folder.
export HF_HOME=$scratch/hf HF_HUB_OFFLINE=1 HF_DATASETS_OFFLINE=1
leader=$scratch/leader.tty
follower=$scratch/follower.tty
tavrin-sim --hand-guided --link "$leader" >"$scratch/leader.out" &
sims+=($!)
tavrin-sim --link "$follower" >"$scratch/follower.out" &
sims+=($!)
for _ in $(seq 100); do
  [ -e "$leader" ] && [ -e "$follower" ] && break
  sleep 0.05
done
robot=(--robot.type=tavrin "--robot.port=$follower" --robot.id=follower)
teleop=(--teleop.type=tavrin_leader "--teleop.port=$leader" --teleop.id=leader)

run() {
  local name=$1
  shift
  if ! "$@" </dev/null >"$scratch/$name.log" 2>&1; then
    tail -n 40 "$scratch/$name.log" >&2
    echo "test_lerobot: $name failed" >&2
    exit 1
  fi
}

run teleoperate lerobot-teleoperate "${robot[@]}" "${teleop[@]}" --fps=$fps \
  --teleop_time_s=$teleop_s
grep -q "Teleop loop time" "$scratch/teleoperate.log" || {
  echo "test_lerobot: lerobot-teleoperate ran no loop" >&2
  exit 1
}
phase "lerobot-teleoperate (${teleop_s} s)"

dataset=$scratch/dataset
run record lerobot-record "${robot[@]}" "${teleop[@]}" --dataset.repo_id=local/tavrin_e2e \
  "--dataset.root=$dataset" --dataset.single_task="follow the leader" \
  --dataset.fps=$fps --dataset.num_episodes=1 --dataset.episode_time_s=$episode_s \
  --dataset.reset_time_s=0 --dataset.push_to_hub=false --play_sounds=false
"$python" integrations/lerobot/e2e/check_dataset.py "$dataset" --fps $fps --seconds $episode_s
phase "lerobot-record (${episode_s} s) and the dataset's check"

"$python" integrations/lerobot/e2e/follower_pose.py home "$follower"
run replay lerobot-replay "${robot[@]}" --dataset.repo_id=local/tavrin_e2e \
  "--dataset.root=$dataset" --dataset.episode=0 --play_sounds=false
"$python" integrations/lerobot/e2e/follower_pose.py at-end "$follower" "$dataset"
phase "lerobot-replay"

# The leader was only read: no session, no command ever reached it.
kill -INT "${sims[0]}"
wait "${sims[0]}"
if grep -Eq 'received (UsbSessionStart|MitCommand)' "$scratch/leader.out"; then
  echo "test_lerobot: the leader got commands:" >&2
  cat "$scratch/leader.out" >&2
  exit 1
fi
echo "test_lerobot: passed"
