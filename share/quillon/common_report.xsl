<?xml version="1.0" encoding="UTF-8"?>
<!-- A report as a page of its own, for saving or printing: title, chart, summary and table. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>

  <!-- Set by the program to the chart's address when the report has a chart. -->
  <xsl:param name="chart_filename"></xsl:param>

  <xsl:template match="/report">
    <html>
      <head>
        <meta charset="utf-8"/>
        <title><xsl:value-of select="@name"/></title>
        <style>
          body { font-family: sans-serif; margin: 1em 2em; }
          table { border-collapse: collapse; margin: 1em 0; }
          th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: left; }
          th { background: #e8e8e8; }
        </style>
      </head>
      <body>
        <h1><xsl:value-of select="@name"/></h1>
        <xsl:if test="string($chart_filename) != ''">
          <p><img src="{$chart_filename}" alt="{@name}"/></p>
        </xsl:if>
        <h2>Summary</h2>
        <table>
          <tr><th><xsl:value-of select="summary/@column"/></th><th>Hosts</th></tr>
          <xsl:for-each select="summary/count">
            <tr><td><xsl:value-of select="@value"/></td><td><xsl:value-of select="."/></td></tr>
          </xsl:for-each>
        </table>
        <h2>Details</h2>
        <table>
          <tr><xsl:for-each select="columns/column"><th><xsl:value-of select="@name"/></th></xsl:for-each></tr>
          <xsl:for-each select="rows/row">
            <tr><xsl:for-each select="cell"><td><xsl:value-of select="."/></td></xsl:for-each></tr>
          </xsl:for-each>
        </table>
        <p class="total">Hosts: <xsl:value-of select="count(rows/row)"/></p>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
