export function StartPage() {
  return (
    <div className="mx-auto flex max-w-xl flex-col gap-4 px-6 py-10">
      <h1 className="text-2xl font-bold text-zelk">⚠ Warning!</h1>
      <p>This is a collection tools for internal development and support.</p>
      <p>The tools are in various stages of development. There may be bugs.</p>
      <p>Incorrect use can cause problems.</p>
      <p>Therefore, please don&apos;t use this program unless you have been directed to by support or been given instructions.</p>
    </div>
  );
}
