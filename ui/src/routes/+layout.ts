// Rendered in the webview only; the one route is prerendered to the document shell.
export const ssr = false;
export const prerender = true;
