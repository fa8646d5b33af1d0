// Messages held as keys and texts, put into words in the language of the moment.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup, type Locale } from './catalogue';
import { failedMessage, messageText, type Message } from './message';

const t = (locale: Locale) => (key: string, params?: Record<string, unknown>) => lookup(CATALOGUE[locale], key, params as never, locale);

describe('messageText', () => {
	it.each<[string, Message, string, string]>([
		['a key', { key: 'page.msg.ratingRemoved' }, 'Removed the rating', '評価を外しました'],
		['a key with parameters', { key: 'page.msg.openFolder', params: { error: 'E' } }, 'Could not open the folder: E', 'フォルダを開けませんでした: E'],
		['a text as it came', { text: 'disk full' }, 'disk full', 'disk full'],
		['a key and what follows it', { key: 'autoTags.stopError', then: { text: ': E' } }, 'Could not stop automatic tagging: E', '自動タグの処理を停止できませんでした: E'],
		['a failed call', failedMessage('page.msg.removeFailed', new Error('gone')), 'Could not complete the removal: gone', '削除処理を完了できませんでした: gone']
	])('%s is worded in the language of the moment', (_what, m, en, ja) => {
		expect(messageText(t('en'), m)).toBe(en);
		expect(messageText(t('ja'), m)).toBe(ja);
	});
});
