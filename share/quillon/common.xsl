<?xml version="1.0" encoding="UTF-8"?>
<!-- A report as a part of the console's page: title, chart and table, styled by the console. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <!-- Set by the program to the chart's address when the report has a chart. -->
  <xsl:param name="chart_filename"></xsl:param>

  <xsl:template match="/report">
    <div class="report" id="report-{@id}">
      <h2 class="report-title"><xsl:value-of select="@name"/></h2>
      <xsl:if test="string($chart_filename) != ''">
        <div class="report-chart"><img src="{$chart_filename}" alt="{@name}"/></div>
      </xsl:if>
      <xsl:apply-templates select="summary"/>
      <table class="report-data">
        <thead>
          <tr><xsl:for-each select="columns/column"><th><xsl:value-of select="@name"/></th></xsl:for-each></tr>
        </thead>
        <tbody>
          <xsl:for-each select="rows/row">
            <tr><xsl:for-each select="cell"><td><xsl:value-of select="."/></td></xsl:for-each></tr>
          </xsl:for-each>
        </tbody>
      </table>
    </div>
  </xsl:template>

  <xsl:template match="summary">
    <table class="report-summary">
      <thead><tr><th><xsl:value-of select="@column"/></th><th>Hosts</th></tr></thead>
      <tbody>
        <xsl:for-each select="count">
          <tr><td><xsl:value-of select="@value"/></td><td><xsl:value-of select="."/></td></tr>
        </xsl:for-each>
      </tbody>
    </table>
  </xsl:template>
</xsl:stylesheet>
