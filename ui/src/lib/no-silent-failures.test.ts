// No failure of the page is dropped without a word: the page's sources hold no catch that
// swallows what it caught (an empty block, one that only returns, or a rejection handler
// that does nothing). Each failure is shown where the user looks or, where the page keeps
// its last state on purpose (polls, hints), written to the console with its reason.
import { describe, expect, it } from 'vitest';

// Every source file of the page but the tests, as text.
const SOURCES: Record<string, string> = import.meta.glob(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts'], { query: '?raw', import: 'default', eager: true });

// Comments and blanks say nothing at run time.
const NOTHING = String.raw`(?:\s|//[^\n]*\n|/\*[\s\S]*?\*/)*`;
const SWALLOWS = [
	// catch { } and catch (e) { return; }
	new RegExp(String.raw`\bcatch\s*(?:\([^)]*\))?\s*\{${NOTHING}(?:return\s*;?${NOTHING})?\}`, 'g'),
	// .catch(() => {}) and .catch(() => undefined)
	new RegExp(String.raw`\.catch\(\s*(?:\(\s*\w*\s*\)|\w+)\s*=>\s*(?:\{${NOTHING}\}|undefined|null|void 0)\s*\)`, 'g'),
	// .then(ok, () => {})
	new RegExp(String.raw`,\s*\(\s*\w*\s*\)\s*=>\s*\{${NOTHING}\}\s*\)`, 'g')
];

export function swallowedFailures(text: string): string[] {
	return SWALLOWS.flatMap((re) => [...text.matchAll(re)].map((m) => `line ${text.slice(0, m.index).split('\n').length}: ${m[0].replace(/\s+/g, ' ')}`));
}

describe('failures of the page', () => {
	it.each([
		['catch {\n\t/* the last status stays */\n}', 1],
		['} catch {\n\t\treturn;\n\t}', 1],
		['p.catch(() => {});', 1],
		['p.catch((e) => {\n\t// nothing\n});', 1],
		['p.then((ok) => ok && go(), () => {});', 1],
		['catch (e) {\n\tshow(e);\n}', 0],
		['p.catch((e) => report(e));', 0],
		['const f = () => {};', 0]
	])('the scan tells a swallowing catch: %j', (text, found) => {
		expect(swallowedFailures(text)).toHaveLength(found);
	});

	it('are never swallowed in the page sources', () => {
		expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
		const found = Object.entries(SOURCES).flatMap(([file, text]) => swallowedFailures(text).map((f) => `${file} ${f}`));
		expect(found).toEqual([]);
	});
});
