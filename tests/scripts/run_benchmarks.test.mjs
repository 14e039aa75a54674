// scripts/run-benchmarks on stand-in benchmark programs in a scratch build directory: each
// writes the CSV Google Benchmark would and records how it was called.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/run-benchmarks');
const HEADER = 'name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message';

let work;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-run-benchmarks-'));
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A build directory whose bench/ holds one stand-in per entry of `programs`: its CSV rows
// and its exit status. Each records its arguments and BENCH_SMOKE in <name>.called.
function buildDir(name, programs) {
  const dir = path.join(work, name);
  fs.mkdirSync(path.join(dir, 'bench'), { recursive: true });
  for (const [bench, { rows, status }] of Object.entries(programs)) {
    const csv = [HEADER, ...rows].join('\n') + '\n';
    fs.writeFileSync(
      path.join(dir, 'bench', bench),
      '#!/bin/sh\n' +
        `echo "$BENCH_SMOKE $*" > '${path.join(dir, `${bench}.called`)}'\n` +
        'for a in "$@"; do case $a in --benchmark_out=*) out=${a#--benchmark_out=};; esac; done\n' +
        `cat > "$out" <<'CSV'\n${csv}CSV\n` +
        `exit ${status}\n`,
      { mode: 0o755 },
    );
  }
  return dir;
}

function runBenchmarks(dir, env = {}) {
  const { BENCH_SMOKE, ...rest } = process.env;
  return spawnSync(SCRIPT, [dir], { encoding: 'utf8', env: { ...rest, ...env }, timeout: 60000 });
}

const pair = (name, ours, reference) => [`"${name}/ours",1,${ours},${ours},ms,,,,,`, `"${name}/reference",1,${reference},${reference},ms,,,,,`];

test('every benchmark runs whatever another did, and the run fails when one failed or errored', () => {
  const dir = buildDir('mixed', {
    bench_a: { rows: pair('a_figure', 2, 4), status: 3 },
    // An errored run as Google Benchmark 1.7 writes it: its name, empty columns, "true" and
    // the message; the program itself ends well.
    bench_b: { rows: [`"b_figure/ours/iterations:1/manual_time",,,,,,,,true,"failed: node driver.mjs"`, ...pair('b_other', 1, 1).slice(1)], status: 0 },
    bench_c: { rows: pair('c_figure', 3, 1), status: 0 },
  });
  const r = runBenchmarks(dir);
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stdout, /^bench: bench_a FAILED with status 3 /m);
  assert.match(r.stdout, /^bench: bench_b FAILED with status 1 /m);
  assert.match(r.stdout, /^bench: bench_c ran in \d+ s$/m);
  assert.match(r.stdout, /^ratio c_figure +ours\/reference = 3\.00$/m);
  // The parts this directory lacks count as failed, not as done.
  for (const name of ['window_bench', 'long_use_bench', 'page_bench', 'components_bench', 'proxy_hostile_bench'])
    assert.match(r.stdout, new RegExp(`^bench: ${name} cannot run: `, 'm'));
  assert.match(r.stdout, /^bench: failed: bench_a bench_b window_bench idle_cpu_bench long_use_bench page_bench components_bench proxy_hostile_bench$/m);
});

test('a smoke run asks each benchmark for its least and keeps its figures apart', () => {
  const cases = [
    // [BENCH_SMOKE, what the program sees, the CSV it writes]
    [undefined, /^0 --benchmark_format=console --benchmark_out_format=csv --benchmark_out=\S+\/bench_a\.csv$/, 'bench_a.csv'],
    ['1', /^1 --benchmark_format=console --benchmark_out_format=csv --benchmark_out=\S+\/bench_a\.smoke\.csv --benchmark_min_time=\S+$/, 'bench_a.smoke.csv'],
  ];
  for (const [smoke, called, csv] of cases) {
    const dir = buildDir(`smoke-${smoke}`, { bench_a: { rows: pair('a_figure', 1, 2), status: 0 } });
    const r = runBenchmarks(dir, smoke === undefined ? {} : { BENCH_SMOKE: smoke });
    assert.match(r.stdout, /^bench: bench_a ran in \d+ s$/m, `BENCH_SMOKE=${smoke}`);
    assert.match(fs.readFileSync(path.join(dir, 'bench_a.called'), 'utf8').trim(), called, `BENCH_SMOKE=${smoke}`);
    assert.deepEqual(fs.readdirSync(dir).filter((f) => f.endsWith('.csv')), [csv], `BENCH_SMOKE=${smoke}`);
  }
});
