// Records every policy violation, and tries what the policy forbids when asked.
'use strict';
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI });
});
window.tryForbidden = async () => {
  for (const src of ['https://example.invalid/x.js', 'http://127.0.0.1:9/x.js']) {
    const s = document.createElement('script');
    s.src = src;
    document.head.appendChild(s);
  }
  try { await fetch('https://example.invalid/data'); } catch (e) { /* blocked */ }
  const f = document.createElement('iframe');
  f.src = 'hx://localhost/e2e/index.html';
  document.body.appendChild(f);
  await new Promise((r) => setTimeout(r, 800));
  return window.violations;
};
