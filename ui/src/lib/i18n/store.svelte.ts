// The page's one message store: the current locale, switching it, and the lookups
// every view takes its texts from. `t` is a new function after every locale change,
// so texts that views derive from it are recomputed; `translate` is a one-time lookup.
import { CATALOGUE, DEFAULT_LOCALE, isLocale, lookup, type Locale, type Lookup, type MessageParams, type MessageTable } from './catalogue';

interface LangTarget {
	documentElement: { lang: string };
}

export class MessageStore {
	#locale = $state<Locale>(DEFAULT_LOCALE);
	readonly #tables: Readonly<Record<Locale, MessageTable>>;
	readonly #doc: () => LangTarget | null;

	constructor(tables: Readonly<Record<Locale, MessageTable>> = CATALOGUE, doc: () => LangTarget | null = browserDocument) {
		this.#tables = tables;
		this.#doc = doc;
	}

	get locale(): Locale {
		return this.#locale;
	}

	readonly t: Lookup = $derived.by(() => {
		const locale = this.#locale;
		const table = this.#tables[locale];
		return (key: string, params?: MessageParams) => lookup(table, key, params, locale);
	});

	// Only "ja" and "en" have tables; another code is refused and the locale stays.
	setLocale(code: string): boolean {
		if (!isLocale(code)) {
			console.warn(`unknown locale ${JSON.stringify(code)}; keeping ${this.#locale}`);
			return false;
		}
		this.#locale = code;
		const doc = this.#doc();
		if (doc) doc.documentElement.lang = code;
		return true;
	}

	translate(key: string, params?: MessageParams): string {
		return lookup(this.#tables[this.#locale], key, params, this.#locale);
	}
}

function browserDocument(): LangTarget | null {
	return typeof document === 'undefined' ? null : document;
}

// Created when the page script loads; every view reads its texts from it.
export const messages = new MessageStore();

// A control's tooltip only while help tips are on; with them off the attribute is absent.
export function helpTip(text: string, enabled: boolean): string | undefined {
	return enabled ? text : undefined;
}
