// The colour-aware tiny model of the page and end-to-end tests: red, blue and green, each named by
// its Japanese and English word, so that a plain photo of one of them is tagged with that colour's
// concept and found by a query for it. Every automatic concept label that contains one of the
// words without being it (赤 in 赤ワイン) is kept whole as a colourless word.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export const COLOURS = [
	{ words: '赤/red', rgb: [230, 20, 20], concept: 'red' },
	{ words: '青/blue', rgb: [20, 40, 220], concept: 'blue' },
	{ words: '緑/green', rgb: [20, 170, 40], concept: 'green' }
];

export function plainWords() {
	const catalogue = JSON.parse(readFileSync(join(repo, 'analysis/tags/concept_catalogue.json'), 'utf8'));
	const words = COLOURS.map((c) => c.words.split('/')[0]);
	const labels = catalogue.concepts.filter((c) => c.automatic).map((c) => c.ja);
	return [...new Set(labels.filter((l) => !words.includes(l) && words.some((w) => l.includes(w))))];
}

// Writes DIR/model.safetensors with `python` (Debian's, which sees the worker's packages).
export function makeColourModel(python, out) {
	const args = [join(repo, 'tests/support/auto_tags/make_tiny_model.py'), 'colours', '--out', out];
	for (const c of COLOURS) args.push('--colour', `${c.words}=${c.rgb.join(',')}`);
	for (const w of plainWords()) args.push('--plain-word', w);
	const run = spawnSync(python, args, { encoding: 'utf8' });
	if (run.status !== 0) throw new Error(`make_tiny_model.py failed: ${run.stderr}`);
}
