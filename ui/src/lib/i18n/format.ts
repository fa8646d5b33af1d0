// How values are written into page texts: numbers with the locale's digit grouping,
// lists and combined messages with the locale's separators, dates in universal time
// (capture times are wall-clock times counted as if in UTC, so no zone shift applies).
import type { Locale } from './catalogue';

const numberFormats = new Map<Locale, Intl.NumberFormat>();

export function formatCount(value: number, locale: Locale): string {
	let f = numberFormats.get(locale);
	if (!f) {
		f = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
		numberFormats.set(locale, f);
	}
	return f.format(value);
}

export function joinList(items: readonly string[], locale: Locale): string {
	return items.join(locale === 'ja' ? '、' : ', ');
}

export function joinMessages(parts: readonly string[], locale: Locale): string {
	return parts.filter((p) => p !== '').join(locale === 'ja' ? '／' : ' / ');
}

// A text followed by a remark in brackets: full-width ones in Japanese, ASCII ones after a space in English.
export function withRemark(text: string, remark: string, locale: Locale): string {
	return locale === 'ja' ? `${text}（${remark}）` : `${text} (${remark})`;
}

export function formatDate(ms: number, locale: Locale, options: Intl.DateTimeFormatOptions = { dateStyle: 'medium' }): string {
	return new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' }).format(new Date(ms));
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

// A file size: "1.5 GB", "630.4 MB", "12 KB".
export function sizeText(bytes: number): string {
	if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
	if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
	return `${Math.floor(bytes / KB + 0.5)} KB`;
}

// A rejected call as text: the shell rejects with the error text itself.
export function errorText(e: unknown): string {
	if (typeof e === 'string') return e;
	if (e instanceof Error) return e.message;
	return String(e);
}
