// How a catalogue text becomes what the user reads. A text is plain text with three
// kinds of placeholder, each filled from the caller's parameter record:
//   {name}                 the value as given (texts come already formatted);
//   {name, number}         a number written with the locale's digit grouping;
//   {name, plural, one {# photo} other {# photos}}
//                          the branch that the number's plural category picks (an exact
//                          "=0" branch wins over the category; "other" is required), where
//                          "#" stands for the number with digit grouping.
// Japanese has no plural, so its texts count with {name, number} and a counter word; a
// name is a number in both languages or in neither, so callers pass counts as numbers.
// Braces that form none of these stay as they are; a name the record lacks stays
// visible as "{name}"; inserted values are never scanned again.
import type { Locale } from './catalogue';
import { formatCount } from './format';

export type MessageParams = Readonly<Record<string, string | number>>;

type Part =
	| string
	| { kind: 'value'; name: string; raw: string }
	| { kind: 'number'; name: string }
	| { kind: 'plural'; name: string; branches: Map<string, Part[]> }
	| { kind: 'hash' };

const NAME = '([A-Za-z][A-Za-z0-9_]*)';
const VALUE = new RegExp(`\\{${NAME}\\}`, 'y');
const NUMBER = new RegExp(`\\{${NAME}\\s*,\\s*number\\s*\\}`, 'y');
const PLURAL_HEAD = new RegExp(`\\{${NAME}\\s*,\\s*plural\\s*,`, 'y');
const SELECTOR = /\s*(=\d+|zero|one|two|few|many|other)\s*\{/y;
const PLURAL_END = /\s*\}/y;

function matchAt(re: RegExp, text: string, at: number): RegExpExecArray | null {
	re.lastIndex = at;
	return re.exec(text);
}

// The index of the brace that closes the one at `open`, or -1.
function closingBrace(text: string, open: number): number {
	let depth = 0;
	for (let i = open; i < text.length; i++) {
		if (text[i] === '{') depth++;
		else if (text[i] === '}' && --depth === 0) return i;
	}
	return -1;
}

function parsePlural(text: string, at: number): { part: Part; end: number } | null {
	const head = matchAt(PLURAL_HEAD, text, at);
	if (!head) return null;
	const branches = new Map<string, Part[]>();
	let i = at + head[0].length;
	for (;;) {
		const end = matchAt(PLURAL_END, text, i);
		if (end) return branches.has('other') ? { part: { kind: 'plural', name: head[1], branches }, end: i + end[0].length } : null;
		const selector = matchAt(SELECTOR, text, i);
		if (!selector) return null;
		const open = i + selector[0].length - 1;
		const close = closingBrace(text, open);
		if (close < 0) return null;
		branches.set(selector[1], parse(text.slice(open + 1, close), true));
		i = close + 1;
	}
}

function parse(text: string, inPlural: boolean): Part[] {
	const parts: Part[] = [];
	let plain = '';
	const push = (part: Part) => {
		if (plain) parts.push(plain);
		plain = '';
		parts.push(part);
	};
	for (let i = 0; i < text.length; ) {
		const c = text[i];
		if (c === '#' && inPlural) {
			push({ kind: 'hash' });
			i++;
			continue;
		}
		if (c === '{') {
			const value = matchAt(VALUE, text, i);
			if (value) {
				push({ kind: 'value', name: value[1], raw: value[0] });
				i += value[0].length;
				continue;
			}
			const number = matchAt(NUMBER, text, i);
			if (number) {
				push({ kind: 'number', name: number[1] });
				i += number[0].length;
				continue;
			}
			const plural = parsePlural(text, i);
			if (plural) {
				push(plural.part);
				i = plural.end;
				continue;
			}
		}
		plain += c;
		i++;
	}
	if (plain) parts.push(plain);
	return parts;
}

const parsed = new Map<string, Part[]>();
function partsOf(text: string): Part[] {
	let parts = parsed.get(text);
	if (!parts) {
		parts = parse(text, false);
		parsed.set(text, parts);
	}
	return parts;
}

const pluralRules = new Map<Locale, Intl.PluralRules>();
function categoryOf(n: number, locale: Locale): string {
	let rules = pluralRules.get(locale);
	if (!rules) {
		rules = new Intl.PluralRules(locale);
		pluralRules.set(locale, rules);
	}
	return rules.select(n);
}

function numberText(value: string | number, locale: Locale): string {
	return typeof value === 'number' ? formatCount(value, locale) : value;
}

// A count given as text still picks its branch when it is a plain numeral.
function numberOf(value: string | number): number {
	if (typeof value === 'number') return value;
	return value.trim() === '' ? NaN : Number(value);
}

function render(parts: readonly Part[], params: MessageParams, locale: Locale, hash: string): string {
	const has = (name: string) => Object.prototype.hasOwnProperty.call(params, name);
	let out = '';
	for (const p of parts) {
		if (typeof p === 'string') out += p;
		else if (p.kind === 'hash') out += hash;
		else if (p.kind === 'value') out += has(p.name) ? String(params[p.name]) : p.raw;
		else if (p.kind === 'number') out += has(p.name) ? numberText(params[p.name], locale) : `{${p.name}}`;
		else if (!has(p.name)) out += render(p.branches.get('other')!, params, locale, `{${p.name}}`);
		else {
			const value = params[p.name];
			const n = numberOf(value);
			const branch = (Number.isFinite(n) && (p.branches.get(`=${n}`) ?? p.branches.get(categoryOf(n, locale)))) || p.branches.get('other')!;
			out += render(branch, params, locale, numberText(value, locale));
		}
	}
	return out;
}

// Without a parameter record every placeholder stays visible by its name.
export function formatMessage(text: string, params: MessageParams | undefined, locale: Locale): string {
	return render(partsOf(text), params ?? {}, locale, '#');
}

export type PlaceholderKind = 'value' | 'number';

// Every placeholder name of a text with its kind (plural counts are numbers), in order
// of first appearance.
export function placeholderKinds(text: string): Map<string, PlaceholderKind> {
	const kinds = new Map<string, PlaceholderKind>();
	const visit = (parts: readonly Part[]) => {
		for (const p of parts) {
			if (typeof p === 'string' || p.kind === 'hash') continue;
			if (p.kind !== 'value') kinds.set(p.name, 'number');
			else if (!kinds.has(p.name)) kinds.set(p.name, 'value');
			if (p.kind === 'plural') for (const b of p.branches.values()) visit(b);
		}
	};
	visit(partsOf(text));
	return kinds;
}
